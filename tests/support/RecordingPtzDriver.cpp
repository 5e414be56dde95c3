/*
 * Copies the arguments of each do_PTZ call, unscaled and unchecked, into a PtzCall stamped from a
 * clock the constructor starts; nothing is sent, so a completion signal comes only when a test
 * calls finish().
 */
#include "support/RecordingPtzDriver.h"

RecordingPtzDriver::RecordingPtzDriver(const QString &name, const QString &supported)
    : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("9"), QString(),
                         QString(), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"), false, false)
    , m_supported(supported)
{
    driver_name = name;
    m_clock.start();
}

int RecordingPtzDriver::do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y,
                               float z, int areaWidth, int areaHeight)
{
    PtzCall call;
    call.command = type;
    call.zoom_only = zoomOnly;
    call.width = width;
    call.height = height;
    call.channel = channel;
    call.x = x;
    call.y = y;
    call.z = z;
    call.area_width = areaWidth;
    call.area_height = areaHeight;
    call.at_ms = m_clock.elapsed();
    m_calls.append(call);
    // Returns 1 for every command, even one that m_supported does not list.
    return 1;
}
