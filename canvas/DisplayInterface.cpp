/*
 * Applies the display settings that need more than a plain store: size words, request parsing,
 * logged stream parameters and the camera driver. Results land in protected members that the
 * getters and derived displays read. set_native_ptz and adopt_native_ptz fill the same pointer and
 * the first driver wins, while the speed and usability methods check that pointer before calling
 * through it. Log lines are tagged with plugin_id, so it has to be set beforehand for the tag to
 * show.
 */
#include "canvas/DisplayInterface.h"

#include "app/Log.h"
#include "ptz/Fujiptz.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzDriverFactory.h"

#include <climits>

// The match is exact and case-sensitive; an unknown word leaves the current size, initially 16,
// unchanged.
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

void DisplayInterface::setup_parameters(const QString &proto_, const QString &ip_,
                                        const QString &port_, const QString &videoport2_,
                                        const QString &request_)
{
    proto = proto_;
    ip = ip_;
    port = port_;
    videoport2 = videoport2_;
    request = request_;
    const QString head = QStringLiteral("[INFO] Plugin ") + plugin_id;
    log(head + QStringLiteral(" :: setup parameters :: proto :: ") + proto);
    log(head + QStringLiteral(" :: setup parameters :: ip :: ") + ip);
    log(head + QStringLiteral(" :: setup parameters :: port :: ") + port);
    log(head + QStringLiteral(" :: setup parameters :: videoport2 :: ") + videoport2);
    // The query may carry a session or a token.
    log(head + QStringLiteral(" :: setup parameters :: request :: ") + request.section(QLatin1Char('?'), 0, 0));
}

QString DisplayInterface::plugin_id_of(const QString &request)
{
    QString id;
    // For "/video?camid=7&id=3&id=5" the pieces are "/video?camid=7", "id=3" and "id=5"; the first
    // is cut to "camid=7" and fails the prefix test, and the last match gives "5".
    const QStringList pieces = request.split(QLatin1Char('&'), Qt::KeepEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // The view points into pieces, which must outlive it; only a matching value is copied out.
        QStringView item(pieces.at(i));
        // The first piece also holds the path and its "?".
        if (i == 0) {
            const qsizetype question = item.indexOf(QLatin1Char('?'));
            // Text without a "?" is tested whole, so a bare query such as "id=4&x=1" works too.
            item = question < 0 ? item : item.mid(question + 1);
        }
        if (item.startsWith(QLatin1String("id=")))
            id = item.mid(3).toString();
    }
    return id;
}

void DisplayInterface::setup_resize(int width, int height)
{
    const QString head = QStringLiteral("[INFO] Plugin ") + plugin_id;
    log(head + QStringLiteral(" ::setup_resize + %1x%2").arg(width).arg(height));
    // The frame size comes from the codec size, not from the arguments, which describe the
    // display. Both codec values start at -1 and are copied as they are, so they need to be set
    // before this call.
    frame_width = codec_width;
    frame_height = codec_height;
    log(head + QStringLiteral(" ::setup_resize done + %1x%2").arg(frame_width).arg(frame_height));
    display_width = width;
    display_height = height;
}

int DisplayInterface::ptz_channel_number() const
{
    bool ok = false;
    const qlonglong value = native_ptz_channel.toLongLong(&ok, 10);
    // Empty or non-decimal text gives 0, and so does "3000000000", which parses as 64 bits but
    // does not fit an int. A result of 0 therefore does not prove that channel 0 was configured.
    if (!ok || value < INT_MIN || value > INT_MAX)
        return 0;
    return int(value);
}

void DisplayInterface::adopt_native_ptz(NativePTZInterface *driver)
{
    // A driver turned away here is neither stored nor deleted, so it stays with the caller.
    if (!driver || native_ptz)
        return;
    // native_ptz_driver is not set on this path, so an adopted driver has no name to report
    // through the getter.
    native_ptz = driver;
    native_ptz_enabled = true;
}

bool DisplayInterface::is_direct_ptz_usable() const
{
    return native_ptz_enabled && native_ptz && native_ptz->is_enabled()
        && native_ptz->is_ptz_available();
}

void DisplayInterface::set_ptz_speeds(double pan_tilt, double zoom_speed)
{
    // Both speeds are stored before the driver check, so the getters return them even when no
    // driver is usable.
    ptz_pantilt_speed = pan_tilt;
    ptz_zoom_speed = zoom_speed;
    if (!native_ptz_enabled || !native_ptz || !native_ptz->is_enabled() || !native_ptz->is_ptz_available())
        return;
    // The cast gives null for other driver types, which are left untouched here.
    if (auto *fuji = qobject_cast<Fujiptz *>(native_ptz))
        fuji->set_zoom_speed(zoom_speed);
}

void DisplayInterface::set_native_ptz(const QString &driver, const QString &proto_,
                                      const QString &ip_, const QString &port_,
                                      const QString &user, const QString &password,
                                      double speed_ratio, double zoom_speed_ratio,
                                      const QString &channel)
{
    // The camera's address is the page's text, said by every driver: a
    // host name is 255 characters at most, a port five digits.
    if (ip_.size() > kMostHostChars || port_.size() > kMostPortChars || driver.size() > kMostHostChars) {
        // Refusal comes before any member changes, so an earlier driver and channel survive a bad
        // call. The rejected text is cut before logging because its length is not limited at this
        // point.
        log(QStringLiteral("[ERROR] Plugin ") + plugin_id + QStringLiteral(" :: set Native PTZ :: camera address refused :: ")
            + log_bounded(ip_, 64) + QLatin1Char(':') + log_bounded(port_, 16));
        return;
    }
    // The user and password are left out of this line on purpose; keep them out of the log.
    log(QStringLiteral("[INFO] Plugin ") + plugin_id + QStringLiteral(" :: set Native PTZ { ") + driver
        + QStringLiteral(" } ") + ip_ + QLatin1Char(':') + port_);
    // Stored ahead of the early return below, otherwise a channel change would be lost once a
    // driver exists.
    native_ptz_channel = channel;
    if (native_ptz)
        return;
    const QString name = driver.toLower();
    // The factory takes the ratios as text, with up to six significant digits: 0.5 becomes "0.5"
    // and 1.0 becomes "1".
    const QString pan_tilt = QString::number(speed_ratio, 'g', 6);
    const QString zoom_ratio = QString::number(zoom_speed_ratio, 'g', 6);
    // A null result leaves the driver name and enabled flag as they were, so a later call can try
    // again.
    native_ptz = PtzDriverFactory::create(name, proto_, ip_, port_, user, password, pan_tilt, zoom_ratio, channel);
    if (!native_ptz)
        return;
    native_ptz_driver = name;
    native_ptz_enabled = true;
}
