#include "canvas/DisplayInterface.h"

void DisplayInterface::set_text_overlay_size(const QString &size_word)
{
    if (size_word == QLatin1String("tiny"))
        text_overlay_size = 8;
    else if (size_word == QLatin1String("small"))
        text_overlay_size = 12;
    else if (size_word == QLatin1String("normal"))
        text_overlay_size = 16;
    else if (size_word == QLatin1String("large"))
        text_overlay_size = 20;
}

void DisplayInterface::set_native_ptz(const QString &driver, const QString &proto_,
                                      const QString &ip_, const QString &port_,
                                      const QString &user, const QString &password,
                                      double speed_ratio, double zoom_speed_ratio,
                                      const QString &channel)
{
    native_ptz_channel = channel;
    if (native_ptz_enabled)
        return;
    native_ptz_driver = driver;
    native_ptz_proto = proto_;
    native_ptz_ip = ip_;
    native_ptz_port = port_;
    native_ptz_user = user;
    native_ptz_password = password;
    native_ptz_speed_ratio = speed_ratio;
    native_ptz_zoom_speed_ratio = zoom_speed_ratio;
    native_ptz_enabled = true;
}
