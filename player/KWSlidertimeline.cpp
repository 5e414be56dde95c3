/*
 * Shows a day as a slider with one value per minute and paints recorded minutes and tags over the
 * groove. Minute flags and tag pointers are stored first and drawn at the next paint, which also
 * writes each mark's position into its tag for the tooltip lookup. Every value change goes through
 * get_value_changed, which keeps the time as text and emits slider_move; release later sends that
 * kept text with the camera id.
 */
#include "player/KWSlidertimeline.h"

#include "app/Log.h"
#include "player/KWTimeline.h"
#include "recordings/KWTag.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <cmath>

KWSlidertimeline::KWSlidertimeline(QWidget *parent)
    : QSlider(parent), m_range_text(QStringLiteral("00:00:00 - 23:59:59"))
{
    // Keyboard, mouse and program changes all arrive through valueChanged, so the kept text
    // follows the value whatever moved it.
    connect(this, &QSlider::valueChanged, this, &KWSlidertimeline::get_value_changed);
    connect(this, &QSlider::sliderReleased, this, &KWSlidertimeline::release);
}

void KWSlidertimeline::clear_all_minutes()
{
    m_minutes.fill(0);
}

// Marks count minutes from start, clipped to the day: start -5 with count 10 marks minutes 0 to 4.
// The sum is made in 64 bits so that a huge count cannot overflow before it is clipped. The widget
// is not repainted here; the caller does that.
void KWSlidertimeline::set_minutes(int start, int count)
{
    if (count <= 0 || start > kMinutes - 1)
        return;
    const qint64 end = qMin<qint64>(qint64(start) + count, kMinutes);
    for (qint64 i = qMax(start, 0); i < end; ++i)
        m_minutes[i] = 1;
}

void KWSlidertimeline::clear_minutes(int start, int count)
{
    if (count <= 0 || start > kMinutes - 1)
        return;
    const qint64 end = qMin<qint64>(qint64(start) + count, kMinutes);
    for (qint64 i = qMax(start, 0); i < end; ++i)
        m_minutes[i] = 0;
}

void KWSlidertimeline::mark_frames(const QList<KWFrame> &frames)
{
    int last = -1;
    for (const KWFrame &frame : frames) {
        const int minute = KWTimeline::frame_minute_of_day(frame.timestamp());
        if (minute < 0)
            continue;
        // Neighbouring frames mostly fall in the same minute, so only a change of minute writes to
        // the cells.
        if (minute != last) {
            set_minutes(minute, 1);
            last = minute;
        }
    }
}

void KWSlidertimeline::check_and_add_tags(const QList<KWTag *> &tags, int camera_id)
{
    log("[INFO] KWSlidertimeline :: check_and_add_tags");
    // The list holds borrowed pointers: nothing here deletes a tag, so the tags must live until
    // the list is replaced.
    m_tags.clear();
    const QString camera = QString::number(camera_id);
    for (KWTag *tag : tags) {
        if (!tag || tag->cam_id().isEmpty() || tag->cam_id() != camera || tag->datetime().isEmpty())
            continue;
        const QDateTime when = QDateTime::fromString(tag->datetime(), QStringLiteral("yyyyMMddHHmmss"));
        if (!when.isValid() || m_tags.contains(tag))
            continue;
        QTime start, end;
        KWTimeline::range_bounds(m_range_text, &start, &end);
        const QTime t = when.time();
        // The end of the range is exclusive, so a tag at 23:59:59 fails the first test. The second
        // test lets it in, as it accepts anything in hour 23.
        if (!((start <= t && t < end) || (t.hour() == 23 && start <= t)))
            continue;
        log(QStringLiteral("[INFO] KWSlidertimeline :: tag insert ") + tag->datetime());
        m_tags.append(tag);
    }
}

// The first argument is ignored; the position comes from the timestamp alone. "20240101083000000"
// gives 8 * 60 + 30 = 510. An empty text leaves the slider where it is.
void KWSlidertimeline::setValue(int, QString timestamp)
{
    if (timestamp.isEmpty())
        return;
    const QDateTime t = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmsszzz"));
    // An unreadable text lands below the range, hence on the minimum.
    QSlider::setValue(t.isValid() ? t.time().hour() * 60 + t.time().minute() : -61);
}

void KWSlidertimeline::get_value_changed(int value)
{
    const int h = value / 60;
    const int m = value % 60;
    // Hours need a leading zero below minute 600, which is 10:00. Value 510 becomes "08:30:00".
    m_value_text = (value < 600 ? QStringLiteral("0") : QString()) + QString::number(h) + QLatin1Char(':')
                   + (m <= 9 ? QStringLiteral("0") : QString()) + QString::number(m) + QStringLiteral(":00");
    emit slider_move(QTime(h, m, 0, 0));
}

void KWSlidertimeline::release()
{
    log(QStringLiteral("[INFO] KWSlidertimeline :: release :: ") + m_value_text + QStringLiteral(" :: camera id ")
        + QString::number(m_camera_id));
    // The text is the one get_value_changed last built, so it is empty until the value has changed
    // once.
    emit change_value(m_value_text, m_camera_id);
}

void KWSlidertimeline::mousePressEvent(QMouseEvent *event)
{
    log("[INFO] KWSlidertimeline :: mousePressEvent");
    if (event->button() == Qt::LeftButton) {
        // Jumps straight to the clicked point instead of moving by a page. With a range of 0 to
        // 1440 and a width of 720, a click at x 180 gives 360, which is 06:00. The vertical case
        // counts from the bottom because y grows downwards. The base class gets the press
        // afterwards, with the handle already moved.
        const int span = maximum() - minimum();
        int v;
        if (orientation() == Qt::Horizontal)
            v = minimum() + span * int(std::lround(event->position().x())) / qMax(1, width());
        else
            v = minimum() + span * (height() - int(std::lround(event->position().y()))) / qMax(1, height());
        QSlider::setValue(v);
        event->accept();
    }
    QSlider::mousePressEvent(event);
}

void KWSlidertimeline::mouseMoveEvent(QMouseEvent *event)
{
    if (isVisible() && !m_tags.isEmpty()) {
        const QString tip = KWTimeline::tag_tooltip_at(m_tags, int(std::lround(event->position().x())));
        if (!tip.isEmpty())
            QToolTip::showText(event->globalPosition().toPoint(), tip, this);
        else
            QToolTip::hideText();
    }
    QSlider::mouseMoveEvent(event);
}

QRect KWSlidertimeline::day_rect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // The 12 pixels left out at each side must stay the same as in paintEvent, or this rectangle
    // no longer matches the painted minutes.
    return QRect(g.x() + 12, g.y(), g.width() - 24, g.height());
}

void KWSlidertimeline::paintEvent(QPaintEvent *event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    QSlider::paintEvent(event);

    QPainter painter(this);
    const int w = g.width() - 24;
    // A cell is about two minutes wide, so neighbouring recorded minutes join without gaps: at
    // 1440 usable pixels a minute steps 1 pixel and its cell covers 2.
    const int cw = w / 720;
    for (int i = 0; i < kMinutes; ++i) {
        if (m_minutes[i])
            painter.fillRect(QRect(g.x() + 12 + i * w / 1440, g.y(), cw, g.height()), QBrush(QColor(0xFF, 0, 0)));
    }
    for (KWTag *tag : std::as_const(m_tags)) {
        const QTime t = QDateTime::fromString(tag->datetime(), QStringLiteral("yyyyMMddHHmmss")).time();
        const int x = g.x() + 12 + (t.hour() * 60 + t.minute()) * w / 1440;
        // mouseMoveEvent finds tags by these values, so a tooltip matches the marks as last
        // painted.
        tag->set_x_position(x);
        tag->set_width(cw);
        painter.setBrush(Qt::green);
        painter.drawEllipse(QRect(x - 3, g.y() - 10, 7, 7));
        painter.fillRect(QRect(x, g.y() - 5, cw, g.height() + 10), Qt::green);
    }
    const QRect k = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int hw = k.width();
    // The bar covers the middle 60 percent of the handle: a handle 20 pixels wide gets a bar 12
    // wide, starting 4 pixels in.
    painter.fillRect(QRect(int(k.x() + 0.2 * hw), k.y(), int(0.6 * hw), k.height()), QBrush(QColor(QStringLiteral("#656565"))));
}
