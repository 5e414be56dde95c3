/*
 * Paints one alarm tile from values prepared beforehand: set_image decodes and scales the picture,
 * set_name turns a file name into the date line, and paintEvent draws the two.
 */
#include "player/AlarmToolbar.h"

#include "app/Log.h"
#include "recordings/RecordingName.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

AlarmToolbar::AlarmToolbar(QWidget *parent) : QWidget(parent) {}

void AlarmToolbar::set_image(const QString &path)
{
    const QImage loaded(path);
    // A 640 x 480 picture becomes 106 x 80, the height being the limit. A file that cannot be read
    // leaves a null image, which paintEvent tests for.
    m_image = loaded.isNull() ? QImage() : loaded.scaled(110, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void AlarmToolbar::set_name(const QString &file_name)
{
    // With or without an alarm number; the time is the recorder's clock
    // reading as named, shown as it stands.
    const RecordingName name = RecordingName::parse(file_name);
    m_stamp = name.time_text();
    // A name that cannot be parsed empties the date line instead of keeping the previous alarm's.
    m_date_text = name.valid ? name.date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
                                   + name.time.toString(QStringLiteral("HH:mm:ss"))
                             : QString();
    update();
}

void AlarmToolbar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit send(m_vignette);
}

void AlarmToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont font = this->font();
    font.setPointSize(8);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(8, 2, 110, 15), m_date_text, QTextOption());
    if (m_image.isNull()) {
        log("AlarmToolbar::paintEvent << image is null");
        painter.drawImage(QRect(8, 20, 110, 80), m_fallback_image);
    } else {
        painter.drawImage(QRect(8, 20, 110, 80), m_image);
    }
}
