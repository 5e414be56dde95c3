/*
 * Lays out one row of tick box, camera list and two times, and passes the list's text changes on
 * as the row's own signal, so that a listener's sender() is the row.
 */
#include "transmission_pages/KWDialog_date.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>

KWDialog_date::KWDialog_date(QWidget *parent)
    : QWidget(parent)
{
    layout = new QHBoxLayout;
    m_checkbox = new QCheckBox;
    layout->addWidget(m_checkbox);
    layout->addWidget(new QLabel(tr("Camera")));
    m_camera_combobox = new QComboBox;
    layout->addWidget(m_camera_combobox);
    // Filling the list from code fires this too.
    connect(m_camera_combobox, &QComboBox::currentTextChanged, this, &KWDialog_date::combobox_camera_text_changed);
    m_start_time = new QTimeEdit;
    m_end_time = new QTimeEdit;
    layout->addWidget(new QLabel(tr("Période")));
    layout->addWidget(m_start_time);
    layout->addWidget(m_end_time);
    setLayout(layout);
}

void KWDialog_date::combobox_camera_text_changed(const QString &text)
{
    emit camera_text_changed(text);
}
