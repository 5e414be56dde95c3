#pragma once

#include <QRect>
#include <QWidget>

// The page "Transmission des données": foreign video files re-encoded into
// the system's format and sent to a server.
class KW_Transcode_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Transcode_presentation(QWidget *parent = nullptr);

    // Stops every transcoder and transmitter before the page goes.
    void close_page();
};

// Gives the widget that geometry, then lets it grow in both directions.
void set_geometry_expanding(QWidget *widget, const QRect &geometry);
