/*
 * Paints a horizontal bar split at the current level. set_level() stores the value and requests a
 * repaint, and paintEvent() converts it to pixels.
 */
#include "audio/QAudioLevel.h"

#include <QPainter>

QAudioLevel::QAudioLevel(QWidget *parent, int x_offset, int y_offset, int bar_height, bool red)
    : QWidget(parent), m_x_offset(x_offset), m_y_offset(y_offset), m_bar_height(bar_height), m_red(red)
{
    setMinimumHeight(5);
    setMaximumHeight(50);
}

void QAudioLevel::set_level(double level)
{
    if (level == m_level)
        return;
    m_level = level;
    update();
}

void QAudioLevel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const double p = m_level * w;
    // A bar height of 0 stands for the full height of the widget.
    const int h = m_bar_height == 0 ? height() : m_bar_height;
    painter.fillRect(m_x_offset, m_y_offset, int(p), h, m_red ? Qt::darkRed : Qt::darkGreen);
    // At level 0.25, width 400 and offset 200 the colour covers 200 to 300; the grey starts at 300
    // and is clipped at the widget's edge.
    painter.fillRect(int(m_x_offset + p), m_y_offset, w, h, Qt::darkGray);
}
