#include "player/AlarmToolbar.h"

#include "app/Log.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

AlarmToolbar::AlarmToolbar(QWidget *parent) : QWidget(parent) {}

void AlarmToolbar::set_image(const QString &path)
{
    const QImage loaded(path);
    m_image = loaded.isNull() ? QImage() : loaded.scaled(110, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void AlarmToolbar::set_name(const QString &file_name)
{
    const int dash = file_name.lastIndexOf(QLatin1Char('-'));
    const QStringList parts = (dash < 0 ? file_name : file_name.left(dash)).split(QLatin1Char('_'));
    if (parts.size() < 3)
        return;
    m_stamp = parts.at(1) + parts.at(2);
    const QDateTime t = QDateTime::fromString(m_stamp, QStringLiteral("yyyyMMddHHmmss"));
    m_date_text = t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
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
