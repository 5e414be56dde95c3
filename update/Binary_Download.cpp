/*
 * Finds the packages offered for the running product and version. The constructor builds the
 * listing address from the values in Http_singleton, requests the page and waits in a local event
 * loop, so creating the object blocks its caller while other events of the thread are still
 * handled. The finished reply runs get_binary_url, which collects package links from the page's
 * table cells into urls. parseUrlList is a separate step: it picks one link for a platform key out
 * of the list its caller passes.
 */
#include "update/Binary_Download.h"

#include "app/Digest.h"
#include "app/HtmlParser.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "update/UpdateNetwork.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
// No time-out of its own in the older listing; this bounds a silent store.
constexpr int kListingTimeoutMs = 15000;
}

Binary_Download::Binary_Download() : QObject(nullptr), network(new QNetworkAccessManager(this))
{
    Http_singleton *state = Http_singleton::instance();
    const QString base = state->get_apps_url();
    const QString product = state->get_product_name();
    const QString version = state->get_version();
    log(QStringLiteral("[INFO] Binary Download :: url         :: ") + base);
    log(QStringLiteral("[INFO] Binary Download :: app_name    :: ") + product);
    log(QStringLiteral("[INFO] Binary Download :: version     :: ") + version);

    QString name = product;
    name.remove(QLatin1Char(' '));
    // Blanks are removed before hashing, so both halves of the folder name come from the same
    // string: "My App" gives the first five characters of the hash of "MyApp", then "_MyApp/".
    const QString hash = Digest::hexHash(name.toUtf8(), Digest::Md5).left(5);
    listingUrl = base + hash + QLatin1Char('_') + name + QLatin1Char('/');
    log(QStringLiteral("[INFO] Binary Download :: p_url       :: ") + listingUrl);

    // Works on a copy, as the full version is needed again below. "4.2.7.patch1" is cut to
    // "4.2.7", which gives major "4" and minor "2"; later parts are ignored, and the address ends
    // in "4.2/TESTING/".
    QString v = version;
    if (v.contains(QLatin1String(".DEV")))
        v.truncate(v.indexOf(QLatin1String(".DEV")));
    if (v.contains(QLatin1String(".patch")))
        v.truncate(v.indexOf(QLatin1String(".patch")));
    log(QStringLiteral("[INFO] Binary Download :: current_version_number             :: ") + v);
    QString major;
    QString minor;
    if (v.contains(QLatin1Char('.'))) {
        const QStringList parts = v.split(QLatin1Char('.'));
        major = parts.value(0);
        minor = parts.value(1);
    }
    listingUrl += major + QLatin1Char('.') + minor + QLatin1Char('/');
    // Looks at the uncut version, because v has lost its suffix by now.
    const bool testing = version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch"));
    listingUrl += (testing ? QStringLiteral("TESTING") : QStringLiteral("STABLE")) + QLatin1Char('/');

    if (base.isEmpty())
        return; // refused store address: nothing to read
    QNetworkRequest request = UpdateNetwork::request(QUrl(listingUrl), QByteArray("Ostrel Dediza ") + version.toLatin1(),
                                                     kListingTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network->get(request);
    QEventLoop loop;
    // The direct connection runs the slot while finished is being emitted, so sender() is the
    // reply and urls is filled before loop.exec() returns.
    connect(reply, &QNetworkReply::finished, this, &Binary_Download::get_binary_url, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // quit() does nothing to a loop that is not running yet. If the reply had already finished, no
    // later signal would end exec().
    if (!reply->isFinished())
        loop.exec();
    reply->deleteLater();
}

void Binary_Download::get_binary_url()
{
    // sender() is null when the method is called directly instead of through a signal; nothing is
    // changed then.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QString base = reply->url().toString();
    log(QStringLiteral("[INFO] Binary Download :: + string url :: ") + LogRedaction::redact_url(reply->url()));
    const QString body = QString::fromUtf8(reply->readAll());
    log(QStringLiteral("[INFO] Binary Download :: + get_latest_stable_version :: ") + body);
    HtmlParser parser;
    QStringList found;
    static const char *const extensions[] = {".zip", ".exe", ".dmg", ".rpm", ".deb"};
    for (const QString &cell : parser.get_table_cells(body)) {
        for (const char *extension : extensions) {
            if (cell.contains(QLatin1String(extension))) {
                // Plain joining, which relies on the address ending in a slash as the constructor
                // builds it: the cell "App_Winsetup.exe" under ".../STABLE/" becomes
                // ".../STABLE/App_Winsetup.exe".
                found << base + cell;
                // Keeps a cell that holds two of the extensions, such as "a.exe.zip", from being
                // added twice.
                break;
            }
        }
    }
    // A page without a matching cell leaves urls as it was.
    if (!found.isEmpty())
        urls = found;
}

// Returns the last link that fits the key, so the order of links matters, or an empty string when
// none fits or the key is unknown. Most keys map to one fixed marker; "unix-x64" also depends on
// the client's version and packet type.
QString Binary_Download::parseUrlList(const QStringList &links, const QString &key) const
{
    log(QStringLiteral("[INFO] Binary download :: parse url list :: ") + key);
    static const QList<QPair<QString, QString>> markers = {
        {QStringLiteral("windows"), QStringLiteral("Winsetup")},
        {QStringLiteral("windows-standalone-x64"), QStringLiteral("STANDALONE_64bits")},
        {QStringLiteral("windows-standalone-x32"), QStringLiteral("STANDALONE_32bits")},
        {QStringLiteral("mac"), QStringLiteral("STANDALONE_MacOS")},
        {QStringLiteral("unix-x32"), QStringLiteral("STANDALONE_Unix_x32")},
    };
    QString result;
    for (const auto &marker : markers) {
        if (marker.first != key)
            continue;
        // No early exit, so a later match replaces an earlier one: of two links containing
        // "Winsetup", the second is returned.
        for (const QString &link : links)
            if (link.contains(marker.second))
                result = link;
        return result;
    }
    if (key != QLatin1String("unix-x64"))
        return result;

    Http_singleton *state = Http_singleton::instance();
    const QString version = state->get_version();
    const QString packetType = state->get_packet_type();
    for (const QString &link : links) {
        log("[INFO] Binary download :: parse url list :: unix-x64");
        QString tag;
        // Only the part after the last underscore counts: "4.2_22DID" gives the tag "22DID", while
        // "4.2_beta" leaves the tag empty, which puts no limit on the links.
        if (version.contains(QLatin1Char('_'))) {
            const QString last = version.split(QLatin1Char('_')).last();
            // "22DID" is the LTS tag of the client's own version.
            if (!last.isEmpty() && (last.contains(QLatin1String("LTS")) || last.contains(QLatin1String("DID")))) {
                tag = last;
                log(QStringLiteral("[INFO] Binary download :: parse url list :: LTS version :: ") + tag);
            } else {
                log("[INFO] Binary download :: parse url list :: LTS version is empty");
            }
        }
        if (!packetType.isEmpty()) {
            log(QStringLiteral("[INFO] Binary download :: value          ") + link);
            log(QStringLiteral("[INFO] Binary download :: packet type    ") + packetType);
            // With packet type "deb" and tag "22DID", "App_22DID.deb" is taken and "App.deb" is
            // passed over; without a tag both fit, and the later one wins.
            if (link.contains(packetType) && (tag.isEmpty() || link.contains(tag)))
                result = link;
        } else if (link.contains(QLatin1String("STANDALONE_Unix_x64")) && link.contains(QLatin1String("zip"))) {
            // An archive for this platform is taken whatever its LTS tag.
            result = link;
        }
    }
    return result;
}
