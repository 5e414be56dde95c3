/*
 * Creates the layout without a parent, leaving its ownership to the unique_ptr.
 */
#include "audio/Recorder_display.h"

Recorder_display::Recorder_display(QWidget *parent) : QWidget(parent), box(std::make_unique<QVBoxLayout>()) {}
