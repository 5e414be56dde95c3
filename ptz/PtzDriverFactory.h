#pragma once

#include <QString>

class NativePTZInterface;

// The camera drivers that can be chosen by name: "axis", "hik", "hanwha" and
// "onvif", in any letter case. Every creator (video display, joystick, PTZ
// plugin) builds them here, probing the camera, without verbose logging.
namespace PtzDriverFactory {

// A new driver without parent, or null for any other name.
NativePTZInterface *create(const QString &name, const QString &proto, const QString &ip, const QString &port,
                           const QString &user, const QString &password, const QString &speed_ratio,
                           const QString &zoomspeed_ratio, const QString &channel);

} // namespace PtzDriverFactory
