#pragma once

#include "recordings/KWFrame.h"

#include <QList>
#include <QSlider>
#include <QString>
#include <QTime>

#include <array>

class KWTag;

// The widget player's position slider: its value is a minute of the day
// (0 to 1440). Over the standard slider it paints the recorded minutes of
// the shown camera in red, the camera's tags as green marks and a grey bar
// on the handle. Moving reports the time under the handle; releasing asks
// the player to seek there.
class KWSlidertimeline : public QSlider
{
    Q_OBJECT
public:
    static constexpr int kMinutes = 1440;
    using Cells = std::array<quint8, kMinutes>;

    explicit KWSlidertimeline(QWidget *parent = nullptr);

    void set_camera_id(int camera_id) { m_camera_id = camera_id; }
    int camera_id() const { return m_camera_id; }
    QString value_text() const { return m_value_text; }

    void clear_all_minutes();
    void set_minutes(int start, int count);
    void clear_minutes(int start, int count);
    void set_cells(const Cells &cells) { m_minutes = cells; }
    const Cells &cells() const { return m_minutes; }
    void mark_frames(const QList<KWFrame> &frames);
    void check_and_add_tags(const QList<KWTag *> &tags, int camera_id);
    QList<KWTag *> tags() const { return m_tags; }

    // The groove's usable day: x of minute 0 and the width of 1440 minutes.
    QRect day_rect() const;

signals:
    void change_value(QString time, int camera_id);
    void slider_move(QTime time);

public slots:
    void setValue(int value, QString timestamp);
    void get_value_changed(int value);
    void release();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Cells m_minutes{};
    int m_camera_id = -1;
    QString m_value_text;
    QList<KWTag *> m_tags;
    QString m_range_text;
};
