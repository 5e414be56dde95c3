#include "bridge/VideoPlugin.h"

VideoPlugin::VideoPlugin(const QString &codec, const QString &ip, const QString &proto,
                         const QString &url, int video_id, double height, double width,
                         double left, double top, int video_port)
    : QObject(nullptr)
    , m_codec(codec)
    , m_ip(ip)
    , m_proto(proto)
    , m_url(url)
    , m_videoId(video_id)
    , m_height(height)
    , m_width(width)
    , m_left(left)
    , m_top(top)
    , m_videoPort(video_port)
{
    if (m_videoPort <= 0 && !m_proto.isEmpty()) {
        if (m_proto == QLatin1String("https"))
            m_videoPort = 443;
        else if (m_proto == QLatin1String("http"))
            m_videoPort = 80;
    }
}

void VideoPlugin::set_onvif_params(const QString &proto, const QString &ip, const QString &port,
                                   const QString &user, const QString &password,
                                   double speed_ratio, double zoom_speed_ratio,
                                   const QString &channel)
{
    m_onvifProto = proto;
    m_onvifIp = ip;
    m_onvifPort = port;
    m_onvifUser = user;
    m_onvifPassword = password;
    m_onvifSpeedRatio = speed_ratio;
    m_onvifZoomSpeedRatio = zoom_speed_ratio;
    m_channel = channel;
}

void VideoPlugin::set_direct_ptz_params(const QString &driver, const QString &proto,
                                        const QString &ip, const QString &port,
                                        const QString &user, double speed_ratio,
                                        double zoom_speed_ratio, const QString &password,
                                        const QString &channel)
{
    m_directDriver = driver;
    m_directProto = proto;
    m_directIp = ip;
    m_directPort = port;
    m_directUser = user;
    m_directPassword = password;
    m_directSpeedRatio = speed_ratio;
    m_directZoomSpeedRatio = zoom_speed_ratio;
    m_channel = channel;
}
