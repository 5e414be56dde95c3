/*
 * Paints one hour as a strip of minute cells with tag marks, and turns pointer positions back into
 * times. The range text given at construction decides which tags belong to the hour, while the
 * label's text supplies the start time for pointer positions. paintEvent records the strip's
 * rectangle and the tags' positions, and the mouse handlers rely on both, so no time is shown or
 * clicked before the first paint. The static helpers for frame times, ranges and tooltips also
 * serve the day slider and the filler thread.
 */
#include "player/KWTimeline.h"

#include "app/Log.h"
#include "recordings/KWTag.h"

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace {

// Writes value into count cells from start, clipped to the array: with size 60, start 58 and count
// 5, only cells 58 and 59 change. The 64-bit sum keeps a large count from overflowing.
void fill_range(quint8 *cells, int size, int start, int count, quint8 value)
{
    if (count <= 0 || start > size - 1)
        return;
    const qint64 end = qMin<qint64>(qint64(start) + count, size);
    for (qint64 i = qMax(start, 0); i < end; ++i)
        cells[i] = value;
}

} // namespace

KWTimeline::KWTimeline(const QString &range_text, QWidget *parent)
    : QWidget(parent), m_range_text(range_text)
{
    setMinimumHeight(25);
    setMaximumHeight(25);
    // Without tracking, moves would arrive only while a button is held, and the label could not
    // follow the pointer.
    setMouseTracking(true);
}

void KWTimeline::set_label(QLabel *label)
{
    m_label = label;
    if (!m_label)
        return;
    m_label->setMinimumHeight(2);
    // The label's present text becomes the base that show_label_text restores. It must already
    // begin with the hour's start as "HH:mm:ss", because time_at reads it from here.
    m_label_text = m_label->text();
    m_shown_text = m_label_text;
}

void KWTimeline::clear_all_minutes()
{
    m_minutes.fill(0);
}

void KWTimeline::set_minutes(int start, int count)
{
    fill_range(m_minutes.data(), kMinutes, start, count, 1);
}

void KWTimeline::clear_minutes(int start, int count)
{
    fill_range(m_minutes.data(), kMinutes, start, count, 0);
}

int KWTimeline::frame_minute_of_day(const QString &timestamp)
{
    // "yyyyMMddHHmmsszzz" read digit by digit: a date-time text read as a
    // local time asks the system for the zone at every frame.
    const qsizetype n = timestamp.size();
    // The first 14 digits are date and time to the second; one to three more digits of
    // milliseconds must follow. So "20240101083000000" gives 510, and the same text without
    // milliseconds gives -1.
    if (n < 15 || n > 17)
        return -1;
    for (QChar c : timestamp) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    auto num = [&](int from, int len) {
        int v = 0;
        for (int i = from; i < from + len; ++i)
            v = v * 10 + (timestamp.at(i).unicode() - '0');
        return v;
    };
    const QDate date(num(0, 4), num(4, 2), num(6, 2));
    const QTime time(num(8, 2), num(10, 2), num(12, 2), num(14, int(n) - 14));
    if (!date.isValid() || !time.isValid())
        return -1;
    return time.hour() * 60 + time.minute();
}

void KWTimeline::mark_frames(const QList<KWFrame> &frames)
{
    int last = -1;
    for (const KWFrame &frame : frames) {
        const int of_day = frame_minute_of_day(frame.timestamp());
        if (of_day < 0)
            continue;
        // The hour is dropped, so a frame from another hour would mark the same minute here. The
        // caller has to pass frames of this row's hour.
        const int minute = of_day % 60;
        if (minute != last) {
            set_minutes(minute, 1);
            last = minute;
        }
    }
}

// The result vouches for the start only: the end may still be invalid and has to be checked by the
// caller. With fewer than two halves the outputs stay untouched.
bool KWTimeline::range_bounds(const QString &range_text, QTime *start, QTime *end)
{
    const QStringList halves = QString(range_text).remove(QLatin1Char(':')).split(QStringLiteral(" - "));
    if (halves.size() < 2)
        return false;
    *start = QTime::fromString(halves.at(0), QStringLiteral("HHmmss"));
    *end = QTime::fromString(halves.at(1), QStringLiteral("HHmmss"));
    return start->isValid();
}

bool KWTimeline::range_contains(const QString &range_text, const QTime &t)
{
    QTime start, end;
    if (!t.isValid() || !range_bounds(range_text, &start, &end))
        return false;
    if (start <= t && end.isValid() && t < end)
        return true;
    // For "23:00:00 - 23:59:59" the last second of the day fails t < end and is accepted here.
    // This also covers an end such as 24:00:00, which is no valid QTime.
    return start.hour() == 23 && start <= t;
}

void KWTimeline::check_and_add_tags(const QList<KWTag *> &tags, int camera_id)
{
    m_tags.clear();
    const QString camera = QString::number(camera_id);
    for (KWTag *tag : tags) {
        if (!tag || tag->cam_id().isEmpty() || tag->cam_id() != camera || tag->datetime().isEmpty())
            continue;
        const QDateTime when = QDateTime::fromString(tag->datetime(), QStringLiteral("yyyyMMddHHmmss"));
        if (!when.isValid() || !range_contains(m_range_text, when.time()) || m_tags.contains(tag))
            continue;
        log(QStringLiteral("[INFO] KWTimeline :: tag insert ") + tag->datetime());
        m_tags.append(tag);
    }
}

// Relies on the positions that the last paint wrote into the tags. Both edges of a mark count as
// inside.
QString KWTimeline::tag_tooltip_at(const QList<KWTag *> &tags, int px)
{
    QString text;
    for (const KWTag *tag : tags) {
        if (tag->x_position() <= px && px <= tag->x_position() + tag->width())
            text = tag->name() + QStringLiteral(" - ") + tag->description();
    }
    return text;
}

void KWTimeline::show_label_text()
{
    if (m_label)
        m_label->setText(m_label_text);
    m_shown_text = m_label_text;
}

// The full width stands for 3600 seconds. With a label starting at 08:00:00 and a width of 600, px
// 150 is 900 seconds in, so 08:15:00. Callers check m_paint_rect first, since a zero width would
// divide by zero.
QTime KWTimeline::time_at(int px) const
{
    const QTime start = QTime::fromString(m_label_text.split(QStringLiteral(" - ")).value(0), QStringLiteral("HH:mm:ss"));
    return start.addSecs(qint64(px) * 3600 / m_paint_rect.width());
}

bool KWTimeline::event(QEvent *event)
{
    // Once the pointer has left, no further move would remove the time from the label, so it is
    // reset here.
    if (event->type() == QEvent::Leave) {
        show_label_text();
        update();
    }
    return QWidget::event(event);
}

// The empty body leaves the event accepted, so the press does not travel on to the parent widget.
void KWTimeline::mousePressEvent(QMouseEvent *)
{
}

void KWTimeline::mouseMoveEvent(QMouseEvent *event)
{
    if (!isVisible()) {
        show_label_text();
        update();
        QWidget::mouseMoveEvent(event);
        return;
    }
    const int px = int(std::lround(event->position().x()));
    if (!m_tags.isEmpty()) {
        const QString tip = tag_tooltip_at(m_tags, px);
        if (!tip.isEmpty())
            QToolTip::showText(event->globalPosition().toPoint(), tip, this);
        else
            QToolTip::hideText();
    }
    if (m_label && m_paint_rect.isValid()) {
        m_shown_text = m_label_text + QStringLiteral(" > ") + time_at(px).toString(QStringLiteral("HH:mm:ss"));
        m_label->setText(m_shown_text);
    } else {
        show_label_text();
    }
    update();
    QWidget::mouseMoveEvent(event);
}

void KWTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_paint_rect.isValid())
        return;
    const QString time = time_at(int(std::lround(event->position().x()))).toString(QStringLiteral("HH:mm:ss"));
    log(QStringLiteral("[INFO] KWTimeline :: mouse release event :: ") + time + QStringLiteral(" / ")
        + QString::number(m_camera_id));
    emit clicked(time, m_camera_id);
}

void KWTimeline::paintEvent(QPaintEvent *event)
{
    // The whole strip, not the event's part: a partial repaint (a tooltip
    // going away) must not change where cells are drawn or what a click means.
    const QRect r = rect();
    m_paint_rect = r;
    const int w = r.width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(r.x(), r.y() + 10, w, r.height() - 10), Qt::black);
    // A cell is 1.3 minutes wide, so neighbours overlap and rounding leaves no black lines between
    // them: at width 600 the step is 10 pixels and the cell 13.
    const int cell = int(w * 1.3 / 60);
    for (int i = 0; i < kMinutes; ++i) {
        if (m_minutes[i])
            painter.fillRect(QRect(w * i / 60, 10, cell, h - 10), QColor(0xFF, 0, 0));
    }
    const int mark = int(w * 0.8 / 60);
    for (KWTag *tag : std::as_const(m_tags)) {
        const QDateTime when = QDateTime::fromString(tag->datetime(), QStringLiteral("yyyyMMddHHmmss"));
        // The minute alone places the mark, because check_and_add_tags has already limited the
        // tags to this hour.
        const int x = when.time().minute() * w / 60;
        tag->set_x_position(x);
        tag->set_width(mark);
        painter.setBrush(Qt::green);
        painter.drawEllipse(QRect(x - 3, 3, 9, 9));
        painter.fillRect(QRect(x, 10, mark, h - 10), Qt::green);
    }
    painter.end();
    QWidget::paintEvent(event);
}
