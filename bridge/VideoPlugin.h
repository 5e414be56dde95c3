#pragma once

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class Canvas;
class DisplayInterface;
class QWidget;

// One native video window laid over the page. It holds what the page asked
// for, hands it to its canvas in a fixed order, places the canvas and relays
// the canvas's events to the page as messages. It paints nothing itself.
class VideoPlugin : public QObject
{
    Q_OBJECT
public:
    VideoPlugin(const QString &codec, const QString &ip, const QString &proto, const QString &url,
                int video_id, double height, double width, double left, double top, int video_port);
    ~VideoPlugin() override;

    // Where a window made for a page message says what it was made with:
    // with that message, under the page's log budget. Unset, the log.
    using Say = std::function<void(const QString &)>;
    void create_display(QWidget *parent, const QRect &tab_area, bool show_now = false,
                        void *context = nullptr, const Say &say = Say());
    DisplayInterface *display() const;
    Canvas *canvas() const { return m_canvas; }

    bool show_display();
    bool hide_display();
    // Hidden by the page's own request: only the page shows it again (its
    // show, or a placement of it), not the main window coming back.
    void set_hidden_by_page(bool hidden) { m_hiddenByPage = hidden; }
    bool hidden_by_page() const { return m_hiddenByPage; }
    // Taken down by a resize of a page that places its windows itself: it
    // comes back where the page places it for the new size, not at its old
    // tile when the main window is activated before the page has answered.
    void set_waiting_for_place(bool waiting) { m_waitingForPlace = waiting; }
    bool waiting_for_place() const { return m_waitingForPlace; }
    bool move_to(int x, int y);
    // A window asked for by a page, as it may be placed: no larger than the
    // screens' available area, and no further from it than its own size, so
    // it can still be put off to one side to hide it.
    static QRect bounded_to_screens(const QRect &wanted);
    bool is_active_window() const;
    bool stop_display();
    void set_stream_start(bool start);
    void set_url(const QString &url);
    bool has_best_stream() const { return !m_bestStreamUrl.isEmpty(); }
    // A hidden copy of this window on the better stream, for full screen;
    // owned by the caller; null without a better stream.
    VideoPlugin *create_best_stream_shadow() const;
    int connection_state() const { return m_connectionState; }

    void emit_snapshot_full(const QString &session_id, const QString &upload_uri);
    void emit_snapshot(const QString &session_id, const QString &upload_uri);
    void set_auth_token(const QString &token);

    void set_eventsnapshoturl(const QString &value) { m_eventSnapshotUrl = value; }
    void set_overlaytext(const QString &value) { m_overlayText = value; }
    void set_kwtextoverlay(const QString &value) { m_kwTextOverlay = value; }
    void set_kwshapes(const QString &value) { m_kwShapes = value; }
    void set_eventtype(const QString &value) { m_eventType = value; }
    void set_eventurl(const QString &value) { m_eventUrl = value; }
    void set_session_id(const QString &value) { m_sessionId = value; }

    void set_best_stream_url(const QString &value) { m_bestStreamUrl = value; }
    void set_best_stream_codec(const QString &value) { m_bestStreamCodec = value; }
    void set_best_stream_resolution(const QString &value) { m_bestStreamResolution = value; }
    void set_best_stream_id(int value) { m_bestStreamId = value; }

    void set_videoloop(bool value) { m_videoLoop = value; }
    void set_send_timestamp(bool value) { m_sendTimestamp = value; }
    void set_fullscreen_enable(bool value) { m_fullscreenEnable = value; }
    void set_dewarp360_enable(bool value) { m_dewarp360Enable = value; }
    void set_ptz_adaptative_vector(bool value) { m_ptzAdaptativeVector = value; }

    void set_zoom(bool value);
    void set_aspect_ratio(bool value);
    void set_videoinfos(bool value);
    void set_videobuffer(int milliseconds);
    void set_video_quality(int scaling_flags) { m_videoQuality = scaling_flags; }

    void set_ptz_speeds(double pan_tilt, double zoom)
    {
        m_ptzPanTiltSpeed = pan_tilt;
        m_ptzZoomSpeed = zoom;
    }
    void set_onvif_params(const QString &proto, const QString &ip, const QString &port,
                          const QString &user, const QString &password, double speed_ratio,
                          double zoom_speed_ratio, const QString &channel);
    void set_direct_ptz_params(const QString &driver, const QString &proto, const QString &ip,
                               const QString &port, const QString &user, double speed_ratio,
                               double zoom_speed_ratio, const QString &password,
                               const QString &channel);

    QString codec() const { return m_codec; }
    QString ip() const { return m_ip; }
    QString proto() const { return m_proto; }
    QString url() const { return m_url; }
    int video_id() const { return m_videoId; }
    double height() const { return m_height; }
    double width() const { return m_width; }
    double left() const { return m_left; }
    double top() const { return m_top; }
    int video_port() const { return m_videoPort; }

    QString eventsnapshoturl() const { return m_eventSnapshotUrl; }
    QString overlaytext() const { return m_overlayText; }
    QString kwtextoverlay() const { return m_kwTextOverlay; }
    QString kwshapes() const { return m_kwShapes; }
    QString eventtype() const { return m_eventType; }
    QString eventurl() const { return m_eventUrl; }
    QString session_id() const { return m_sessionId; }
    QString best_stream_url() const { return m_bestStreamUrl; }
    QString best_stream_codec() const { return m_bestStreamCodec; }
    QString best_stream_resolution() const { return m_bestStreamResolution; }
    int best_stream_id() const { return m_bestStreamId; }
    bool videoloop() const { return m_videoLoop; }
    bool send_timestamp() const { return m_sendTimestamp; }
    bool fullscreen_enable() const { return m_fullscreenEnable; }
    bool dewarp360_enable() const { return m_dewarp360Enable; }
    bool ptz_adaptative_vector() const { return m_ptzAdaptativeVector; }
    bool zoom() const { return m_zoom; }
    bool aspect_ratio() const { return m_aspectRatio; }
    bool videoinfos() const { return m_videoInfos; }
    int videobuffer() const { return m_videoBuffer; }
    int video_quality() const { return m_videoQuality; }
    double ptz_pantilt_speed() const { return m_ptzPanTiltSpeed; }
    double ptz_zoom_speed() const { return m_ptzZoomSpeed; }
    QString channel() const { return m_channel; }
    QString stream_token() const { return m_streamToken; }

    QString onvif_proto() const { return m_onvifProto; }
    QString onvif_ip() const { return m_onvifIp; }
    QString onvif_port() const { return m_onvifPort; }
    QString onvif_user() const { return m_onvifUser; }
    QString onvif_password() const { return m_onvifPassword; }
    double onvif_speed_ratio() const { return m_onvifSpeedRatio; }
    double onvif_zoom_speed_ratio() const { return m_onvifZoomSpeedRatio; }

    QString direct_ptz_driver() const { return m_directDriver; }
    QString direct_ptz_proto() const { return m_directProto; }
    QString direct_ptz_ip() const { return m_directIp; }
    QString direct_ptz_port() const { return m_directPort; }
    QString direct_ptz_user() const { return m_directUser; }
    QString direct_ptz_password() const { return m_directPassword; }
    double direct_ptz_speed_ratio() const { return m_directSpeedRatio; }
    double direct_ptz_zoom_speed_ratio() const { return m_directZoomSpeedRatio; }

signals:
    void send_mesg(QJsonObject);
    void snapshot_full(QString, QString);
    void snapshot(QString, QString);
    void send_hide_all_plugins();
    void send_show_all_plugins();
    void send_timestamp(int, QString);
    void emit_double_clic(QString, QString, QString, QString);
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();

public slots:
    void kwtimestampupdate_javascript(QString timestamp, QString fps, QString speed);
    void kwsnapshot_javascript(QString text, QImage image);
    void kwsnapshot_failed_javascript(QString reason);
    void kwchange_cameraid_javascript(int plugin_id, int camera_id);
    void get_status_message(QString message);
    void send_clic_event(QString, int, int, int) {}
    void hide_all_plugins();
    void show_all_plugins();
    void kwsendmove_javascript(QString event_type);

private:
    void setup_ptz_driver(const Say &say);
    void forget_credentials();

    Canvas *m_canvas = nullptr;
    void *m_context = nullptr;
    int m_connectionState = 0;
    QString m_codec;
    QString m_ip;
    QString m_proto;
    QString m_url;
    int m_videoId;
    double m_height;
    double m_width;
    double m_left;
    double m_top;
    int m_videoPort;

    QString m_eventSnapshotUrl;
    QString m_overlayText;
    QString m_kwTextOverlay;
    QString m_kwShapes;
    QString m_eventType;
    QString m_eventUrl;
    QString m_sessionId;
    QString m_streamToken;

    QString m_bestStreamUrl;
    QString m_bestStreamCodec;
    QString m_bestStreamResolution;
    int m_bestStreamId = -1;

    bool m_hiddenByPage = false;
    bool m_waitingForPlace = false;
    bool m_videoLoop = false;
    bool m_sendTimestamp = false;
    bool m_fullscreenEnable = true;
    bool m_dewarp360Enable = false;
    bool m_ptzAdaptativeVector = false;
    bool m_zoom = false;
    bool m_aspectRatio = false;
    bool m_videoInfos = false;
    int m_videoBuffer = -1;
    int m_videoQuality = 1024;

    double m_ptzPanTiltSpeed = 1.0;
    double m_ptzZoomSpeed = 0.5;
    QString m_channel = QStringLiteral("0");

    QString m_onvifProto;
    QString m_onvifIp;
    QString m_onvifPort;
    QString m_onvifUser;
    QString m_onvifPassword;
    double m_onvifSpeedRatio = 1.0;
    double m_onvifZoomSpeedRatio = 1.0;

    QString m_directDriver;
    QString m_directProto;
    QString m_directIp;
    QString m_directPort;
    QString m_directUser;
    QString m_directPassword;
    double m_directSpeedRatio = 1.0;
    double m_directZoomSpeedRatio = 1.0;
};
