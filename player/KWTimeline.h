#pragma once

#include "recordings/KWFrame.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QTime>
#include <QWidget>

#include <array>

class KWTag;
class QLabel;

// One hour of one camera in the widget player: 60 minute cells (red where
// the camera recorded, black elsewhere) and the camera's tags of the hour as
// green marks. The label above it shows the time under the pointer; a left
// click reports that time with the camera.
class KWTimeline : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinutes = 60;
    using Cells = std::array<quint8, kMinutes>;

    KWTimeline(const QString &range_text, QWidget *parent = nullptr);

    void set_label(QLabel *label);
    QLabel *label() const { return m_label; }
    QString range_text() const { return m_range_text; }
    QString shown_text() const { return m_shown_text; }

    void set_camera_id(int camera_id) { m_camera_id = camera_id; }
    int camera_id() const { return m_camera_id; }

    void clear_all_minutes();
    void set_minutes(int start, int count);
    void clear_minutes(int start, int count);
    void set_cells(const Cells &cells) { m_minutes = cells; }
    const Cells &cells() const { return m_minutes; }
    void mark_frames(const QList<KWFrame> &frames);
    // The minute of the day of a frame time "yyyyMMddHHmmsszzz", -1 when it
    // is not one.
    static int frame_minute_of_day(const QString &timestamp);
    void check_and_add_tags(const QList<KWTag *> &tags, int camera_id);
    QList<KWTag *> tags() const { return m_tags; }

    // The hour range rule shared with the filler thread: "HH:mm:ss - HH:mm:ss"
    // holds start <= t < end, and a range starting in hour 23 holds every
    // later time of the day. An invalid time is in no range.
    static bool range_contains(const QString &range_text, const QTime &t);
    static bool range_bounds(const QString &range_text, QTime *start, QTime *end);

    // The tag tooltip rule of the timelines and the day slider: the text of
    // the last tag whose mark covers px; null when none does.
    static QString tag_tooltip_at(const QList<KWTag *> &tags, int px);

signals:
    void clicked(QString time, int camera_id);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void show_label_text();
    QTime time_at(int px) const;

    Cells m_minutes{};
    QLabel *m_label = nullptr;
    QString m_label_text;
    QString m_shown_text;
    QRect m_paint_rect;
    int m_camera_id = -1;
    QList<KWTag *> m_tags;
    QString m_range_text;
};
