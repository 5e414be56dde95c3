/*
 * Turns a configured driver name into one of four concrete camera classes, passing the connection
 * settings through unchanged, so callers depend only on NativePTZInterface.
 */
#include "ptz/PtzDriverFactory.h"

#include "onvif/Onvif.h"
#include "ptz/AxisPtz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"

// Nothing here keeps the pointer: the caller has to delete the driver.
NativePTZInterface *PtzDriverFactory::create(const QString &name, const QString &proto, const QString &ip,
                                             const QString &port, const QString &user, const QString &password,
                                             const QString &speed_ratio, const QString &zoomspeed_ratio,
                                             const QString &channel)
{
    // The literals below must stay in lower case to match: "ONVIF" becomes "onvif". Spaces are not
    // trimmed, so "axis " finds no driver.
    const QString lower = name.toLower();
    if (lower == QLatin1String("axis"))
        return new AxisPtz(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel, true, false);
    if (lower == QLatin1String("hik"))
        return new HikPtz(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel, true, false);
    if (lower == QLatin1String("hanwha"))
        return new Hanwhaptz(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel, true, false);
    if (lower == QLatin1String("onvif"))
        return new Onvif(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel, true, false);
    // An empty name ends here too; no default driver is tried.
    return nullptr;
}
