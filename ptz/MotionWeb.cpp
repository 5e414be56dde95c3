/*
 * Sends a rectangle as a GET request whose reply deletes itself when finished, and answers whether
 * named options or parameters are switched on. The two parts share no state.
 */
#include "ptz/MotionWeb.h"

#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

namespace {

// Cuts toward zero: 12.9 gives "12" and -3.7 gives "-3". NaN and infinity give "0", since
// converting them to an integer is undefined.
QString truncated(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("0");
    return QString::number(qint64(std::trunc(v)));
}

} // namespace

void MotionWeb::send_rect(const QString &base_url, int width, int height, QNetworkAccessManager *manager, double x,
                          double y)
{
    const QString text = base_url + "&x=" + truncated(x) + "&y=" + truncated(y) + "&w=" + QString::number(width)
        + "&h=" + QString::number(height);
    log("MotionWeb ::_url " + text);
    if (!manager)
        return;
    QNetworkRequest request(QUrl(text, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    // Nobody waits for the answer, but a silent camera must not hold the
    // reply (and its connection) for ever.
    request.setTransferTimeout(8000);
    request.setRawHeader("User-Agent", ("Ostrel Browser " + Http_singleton::instance()->get_version()).toLatin1());
    QNetworkReply *reply = manager->get(request);
    // Nobody reads the answer; the reply goes once it is done.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

bool OptionRecord::option_enabled(const QString &key) const
{
    // toString() gives an empty text for a missing key or a value that is not a string, so a JSON
    // true or number 1 counts as off.
    const QString value = options.value(key).toString();
    return !value.isEmpty() && value != QLatin1String("0");
}

bool OptionRecord::parameter_enabled(const QString &key) const
{
    for (const QString &entry : parameters) {
        if (entry.isNull())
            continue;
        // "zone=1" switches zone on; "zone", "zone=" and "zone=0" do not. The search goes on after
        // such an entry, so a later duplicate can still switch it on.
        const QStringList parts = entry.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() > 1 && parts.at(0) == key && !parts.at(1).isEmpty() && parts.at(1) != QLatin1String("0"))
            return true;
    }
    return false;
}
