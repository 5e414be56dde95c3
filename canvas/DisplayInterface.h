#pragma once

#include <QMutex>
#include <QNetworkProxy>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

class NativePTZInterface;

// What an owner needs to configure one video display without knowing the
// widget behind it. The canvas is deleted through this base by some owners,
// hence the virtual destructor.
class DisplayInterface
{
public:
    virtual ~DisplayInterface() = default;

    virtual void set_shapes(const QString &base64_json) = 0;
    virtual void set_video_id(const QString &id) = 0;
    virtual void set_videoquality(int quality) = 0;

    void set_url(const QString &value) { url = value; }
    void set_request(const QString &value) { request = value; }
    void set_plugin_id(const QString &value) { plugin_id = value; }
    void set_session_id(const QString &value) { session_id = value; }
    void setup_parameters(const QString &proto_, const QString &ip_, const QString &port_,
                          const QString &videoport2_, const QString &request_);
    void set_codec(const QString &value) { codec = value; }
    void set_ip(const QString &value) { ip = value; }
    void set_proto(const QString &value) { proto = value; }
    void set_port(const QString &value) { port = value; }
    // The type travels with the proxy: a SOCKS5 proxy is not spoken to as http.
    void set_proxy(const QString &host, const QString &port_, bool enabled,
                   QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy)
    {
        proxy_host = host;
        proxy_port = port_;
        proxy_enabled = enabled;
        proxy_type = type;
    }
    QNetworkProxy::ProxyType get_proxy_type() const { return proxy_type; }
    // The value of the request's query item named exactly "id" (the last
    // one), empty when there is none: "camid=" or "sessionid=" are other items.
    static QString plugin_id_of(const QString &request);
    void set_eventtypes(const QStringList &types) { eventtypes = types; }
    void set_eventtype_enabled(bool value) { eventtype_enabled = value; }
    void set_ptz_adaptative_vector(bool value) { ptz_adaptative_vector = value; }
    // A zoom-only lens driver takes the page's zoom speed at once.
    void set_ptz_speeds(double pan_tilt, double zoom_speed);
    void setup_resize(int width, int height);
    void set_disconnect_flag(bool flag) { ending = flag; }
    void set_status_text(const QString &text) { status_text = text; }
    void set_text_overlay(bool value) { text_overlay = value; }
    void set_text_overlay_size(const QString &size_word);
    void set_drawoverlay(bool value) { drawoverlay = value; }
    void set_overlaytext(const QString &value) { overlaytext = value; }
    void set_eventsnapshoturl(const QString &value) { eventsnapshoturl = value; }
    void set_eventurl(const QString &value) { eventurl = value; }
    void set_zoom(bool value) { zoom = value; }
    void set_videoloop(bool value) { videoloop = value; }
    void set_fullscreen_enable(bool value) { fullscreen_enable = value; }
    void set_dewarp360(bool value) { dewarp360 = value; }
    void set_aspect_ratio(bool value) { aspect_ratio = value; }
    void set_send_timestamp(bool value) { send_timestamp = value; }
    void set_videoinfos(bool value) { videoinfos = value; }
    void set_videobuffer(int milliseconds) { videobuffer = milliseconds; }
    void set_extra_stream_param(const QString &token) { stream_token = token; }
    // The first driver made is kept; a later call only changes the channel.
    // The credentials go to the driver and are not kept here.
    void set_native_ptz(const QString &driver, const QString &proto_, const QString &ip_,
                        const QString &port_, const QString &user, const QString &password,
                        double speed_ratio, double zoom_speed_ratio, const QString &channel);
    QString get_native_ptz_driver() const { return native_ptz_driver; }
    QString get_native_ptz_channel() const { return native_ptz_channel; }
    int ptz_channel_number() const;
    bool is_native_ptz_enabled() const { return native_ptz_enabled; }
    // Takes a driver made elsewhere (a creator that builds drivers by its own
    // rules); the display owns it from now on. Ignored when one is kept.
    void adopt_native_ptz(NativePTZInterface *driver);
    NativePTZInterface *get_native_ptz() const { return native_ptz; }
    // A driver that is there, enabled and able to move the camera.
    bool is_direct_ptz_usable() const;
    double get_ptz_pantilt_speed() const { return ptz_pantilt_speed; }
    double get_ptz_zoom_speed() const { return ptz_zoom_speed; }
    void set_strip_tile(bool value, const QString &name = QString())
    {
        is_strip_tile = value;
        tile_name = name;
    }

    // The name a strip tile prints in its title band.
    void set_camera_name(const QString &name) { tile_name = name; }
    QString get_camera_name() const { return tile_name; }
    void set_onlyobjframes(bool value) { only_object_frames = value; }
    bool get_onlyobjframes() const { return only_object_frames; }
    bool get_strip_tile() const { return is_strip_tile; }

    bool is_fullscreen() const { return fullscreen; }
    bool is_paused() const { return paused; }
    bool is_ending() const { return ending; }
    int get_video_id() const { return video_id; }
    int get_videoquality() const { return videoquality; }
    int get_videobuffer() const { return videobuffer; }
    bool get_aspect_ratio() const { return aspect_ratio; }
    bool get_zoom() const { return zoom; }
    bool get_videoinfos() const { return videoinfos; }
    QString get_url() const { return url; }
    QString get_request() const { return request; }
    QString get_plugin_id() const { return plugin_id; }
    QString get_session_id() const { return session_id; }
    QString get_proto() const { return proto; }
    QString get_ip() const { return ip; }
    QString get_port() const { return port; }
    QString get_codec() const { return codec; }
    QString get_stream_token() const { return stream_token; }
    QStringList get_eventtypes() const { return eventtypes; }
    bool get_eventtype_enabled() const { return eventtype_enabled; }
    bool get_text_overlay() const { return text_overlay; }
    int get_text_overlay_size() const { return text_overlay_size; }
    int get_display_width() const { return display_width; }
    int get_display_height() const { return display_height; }
    QString get_status_text() const { return status_text; }
    QString get_error_message() const { return status_text; }
    // The time of the last key frame shown: where a reloaded page restarts playback.
    QString get_timestamp() const { return timestamp; }
    int get_codec_width() const { return codec_width; }
    int get_codec_height() const { return codec_height; }
    QString get_shapes_text() const { return shapes_text; }
    bool is_dewarp360() const { return dewarp360; }
    bool is_fullscreen_enable() const { return fullscreen_enable; }
    QString get_network_speed() const { return network_speed; }

protected:
    int64_t frame_received_at = 0;
    int64_t paint_started_at = 0;
    int64_t stats_reset_at = 0;
    int64_t last_paint_duration_us = 0;
    int32_t frame_width = 0;
    int32_t frame_height = 0;
    int32_t display_width = 0;
    int32_t display_height = 0;
    QRect ptz_area_rect;
    // Taken by const readers of the pictures too (front_picture()).
    mutable QMutex frame_lock;
    int32_t last_frame_id = -1;
    int32_t limit_retries = 0;
    bool paused = false;
    bool initial_paint = true;
    QString network_speed = QStringLiteral("0");
    QStringList eventtypes;
    QString proto, ip, port, videoport2, request;
    QString url;
    QString codec;
    QString eventsnapshoturl, eventurl;
    QString plugin_id;
    QString tile_name;
    QString status_text;
    QString timestamp;
    QString session_id;
    QString stream_token;
    bool eventtype_enabled = false;
    bool is_strip_tile = false;
    bool fullscreen = false;
    bool text_overlay = false;
    bool drawoverlay = false;
    bool zoom = false;
    bool only_object_frames = false;
    bool dewarp360 = false;
    bool videoinfos = false;
    bool ending = false;
    bool videoloop = false;
    bool fullscreen_enable = true;
    bool dewarp_view = false;
    bool send_timestamp = false;
    bool aspect_ratio = false;
    int32_t text_overlay_size = 16;
    int32_t videobuffer = 0;
    int32_t codec_width = -1;
    int32_t codec_height = -1;
    QString proxy_host, proxy_port;
    QNetworkProxy::ProxyType proxy_type = QNetworkProxy::HttpProxy;
    QString native_ptz_driver, native_ptz_channel;
    QString overlaytext;
    QString shapes_text;
    int32_t videoquality = -1;
    int32_t video_id = -1;
    NativePTZInterface *native_ptz = nullptr;
    double ptz_pantilt_speed = 1.0;
    double ptz_zoom_speed = 0.5;
    bool native_ptz_enabled = false;
    bool proxy_enabled = false;
    bool ptz_adaptative_vector = false;
};
