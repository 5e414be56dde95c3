/*
 * Shows a short status text and wipes it when a single-shot timer fires. Each new message cancels
 * the timer of the one before, so an old deadline never clears a newer text.
 */
#include "audio/Recorder_text_display.h"

#include "app/Log.h"

#include <QPainter>
#include <QTimer>

namespace {

constexpr int kClearAfterMs = 3000;

} // namespace

Recorder_text_display::Recorder_text_display(QWidget *parent) : QWidget(parent) {}

// Matches by substring, in the order below, so a longer name that contains "RED" gives red.
QColor Recorder_text_display::pen_colour(const QString &name)
{
    if (name.isEmpty())
        return Qt::white;
    if (name.contains(QLatin1String("RED")))
        return Qt::red;
    if (name.contains(QLatin1String("GREEN")))
        return Qt::green;
    if (name.contains(QLatin1String("WHITE")))
        return Qt::white;
    if (name.contains(QLatin1String("ORANGE")))
        return QColor(255, 165, 0);
    // An unknown name gives an invalid colour, which makes paintEvent() keep the painter's own
    // pen.
    return QColor();
}

void Recorder_text_display::cancel_timer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->disconnect(this);
    // timeout() gets here from within the timer's own signal, so the timer must not be deleted on
    // the spot.
    m_timer->deleteLater();
    m_timer = nullptr;
}

void Recorder_text_display::set_message(QString colour, QString message)
{
    log(QStringLiteral("[INFO] Recorder_text_display :: set_message ") + message);
    m_colour = colour;
    m_message = message;
    cancel_timer();
    // This exact text gets no timer and stays until another message replaces it.
    if (message != QLatin1String("Recording....")) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Recorder_text_display::timeout);
        m_timer->start(kClearAfterMs);
    }
    update();
}

void Recorder_text_display::timeout()
{
    m_colour.clear();
    m_message.clear();
    cancel_timer();
    update();
}

void Recorder_text_display::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    const QColor pen = pen_colour(m_colour);
    if (pen.isValid())
        painter.setPen(pen);
    if (!m_message.isEmpty())
        painter.drawText(QRect(0, 7, 500, 20), 0, m_message);
}
