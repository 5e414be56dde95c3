#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

// An enlarged region of the video's current frame with the canvas's
// information line over it.
class DetachedSelectionView : public QWidget
{
    Q_OBJECT
public:
    explicit DetachedSelectionView(QWidget *parent = nullptr);

    void set_selection(const QRect &rect) { selection = rect; }
    void set_zoom(double factor) { zoom = factor; }
    void set_centre(double x, double y)
    {
        centre_override = true;
        centre_x = x;
        centre_y = y;
    }
    // The part of the frame that is drawn: empty when nothing is.
    QRectF source_rect() const;

    static QRectF fit_aspect(const QRectF &rect, double ratio);
    static QRectF clip_to_selection(const QRectF &rect, const QRect &selection);

public slots:
    void onFrameUpdated(QImage frame, QString timestamp, bool isBuffering, int bufferingPercent, QString videoInfos,
                        int overlayPointSize);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void draw_overlay(QPainter &painter);

    QRect selection;
    double zoom = 1.0;
    bool centre_override = false;
    double centre_x = 0;
    double centre_y = 0;
    QImage frame;
    QString timestamp;
    QString video_infos;
    bool buffering = false;
    qint32 buffering_percent = 0;
    qint32 overlay_point_size = 10;
};
