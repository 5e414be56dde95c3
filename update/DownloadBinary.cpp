/*
 * Asks the store's folder listing for the version tracks, then reads one track's release index and
 * ends with a signal: an update, none, or a failure. requestTrackList leads to
 * onTrackListFinished, then requestIndexJson and onMetaJsonFinished, which may go round once more
 * for the TESTING stage. These steps share reply, track, stage and the testing flags, so both
 * request methods first call cancelActiveTransfer. The static readers turn bodies into tracks,
 * packages and a changelog address without touching the object; fetchTrackAssets uses them too,
 * but waits in a local event loop and emits nothing.
 */
#include "update/DownloadBinary.h"

#include "app/Digest.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "update/UpdateNetwork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSet>

namespace {
constexpr int kIndexTimeoutMs = 15000;

// Joins a tail to the base's path, adding a slash when the base does not end with one: /apps and
// 3.4/STABLE/index.json give /apps/3.4/STABLE/index.json. The path is set in decoded form, so a
// percent sign in the tail is a plain character; the base's query stays.
QUrl withPathAppended(const QUrl &base, const QString &tail)
{
    QUrl url(base);
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + tail, QUrl::DecodedMode);
    return url;
}
} // namespace

DownloadBinary::DownloadBinary(const QString &currentVersionText, QWidget *dialogParent, QObject *parent)
    : QObject(parent), dialogParent(dialogParent)
{
    init(currentVersionText);
}

DownloadBinary::DownloadBinary(const QString &currentVersionText, const QString &appName, QWidget *dialogParent,
                               QObject *parent)
    : QObject(parent), appName(appName), dialogParent(dialogParent)
{
    init(currentVersionText);
}

DownloadBinary::~DownloadBinary()
{
    cancelActiveTransfer();
    closeProgressDialog();
}

void DownloadBinary::init(const QString &versionText)
{
    network = new QNetworkAccessManager(this);
    setCurrentVersion(versionText);
}

void DownloadBinary::setCurrentVersion(const QString &text)
{
    currentVersionText = text;
    currentVersion = parseLeadingVersion(text);
    currentBuildStamp = buildStampFromText(text);
}

QNetworkRequest DownloadBinary::protocolRequest(const QUrl &url, int timeoutMs) const
{
    return UpdateNetwork::request(url, QStringLiteral("AutoUpdate/%1").arg(currentVersionText).toUtf8(), timeoutMs);
}

// ---- request bookkeeping --------------------------------------------------------

void DownloadBinary::watchReplyErrors(QNetworkReply *r)
{
    // Errors are read when the reply finishes; TLS errors end the request.
    connect(r, &QNetworkReply::errorOccurred, this, [](QNetworkReply::NetworkError) {});
    connect(r, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
}

// Runs the slot once per reply, whichever comes first: the finished signal, or the check below for
// a reply already finished when it is connected. The handled property is set before the slot runs,
// so a finished signal that arrives later is dropped.
void DownloadBinary::handleOnce(QNetworkReply *r, void (DownloadBinary::*slot)(QNetworkReply *))
{
    watchReplyErrors(r);
    r->setProperty("handled", false);
    connect(r, &QNetworkReply::finished, this, [this, r, slot] {
        if (r->property("handled").toBool())
            return;
        r->setProperty("handled", true);
        (this->*slot)(r);
    });
    if (r->isFinished()) {
        r->setProperty("handled", true);
        (this->*slot)(r);
    }
}

QString DownloadBinary::replyErrorText(QNetworkReply *r)
{
    const QString ssl = r->property("sslError").toString();
    if (!ssl.isEmpty())
        return ssl;
    // Qt's text names the whole address, the store token with it, and in
    // English: the log keeps it, the user reads the host and the reason.
    log(QStringLiteral("[WARN] Download Binary :: request failed :: ") + LogRedaction::redact_text(r->errorString()));
    return LogRedaction::shown_network_error(r);
}

void DownloadBinary::releaseReply(QNetworkReply *r)
{
    // Deleted later, since this can run inside the reply's own finished signal. The member is
    // cleared only when it still points to r: a newer request may have taken its place.
    r->deleteLater();
    if (reply == r)
        reply.clear();
}

// ---- listing and release index ----------------------------------------------------

QString DownloadBinary::appId() const
{
    // The folder name on the store is the first five hex digits of the MD5 of the name without
    // spaces, an underscore, then that name. The hash is taken after the spaces are removed, so My
    // App and MyApp lead to the same folder.
    QString name = appName.isEmpty() ? Http_singleton::instance()->get_product_name() : appName;
    name.remove(QLatin1Char(' '));
    return Digest::hexHash(name.toUtf8(), Digest::Md5).left(5) + QLatin1Char('_') + name;
}

QString DownloadBinary::appFolderName() const
{
    return appId();
}

QUrl DownloadBinary::listingAddress() const
{
    const QString base = Http_singleton::instance()->get_apps_url();
    if (base.isEmpty())
        return QUrl();
    return withPathAppended(QUrl::fromUserInput(base), appFolderName() + QLatin1Char('/'));
}

// Starts a check from nothing: the flags of an earlier run are reset, else triedTesting would
// block this run's retry. An invalid address is answered before this method returns, so a caller
// must have its signals connected first.
void DownloadBinary::requestTrackList()
{
    trackListUrl = listingAddress();
    track.clear();
    testingFallback = false;
    triedTesting = false;
    cancelActiveTransfer();
    emit updateCheckStarted(trackListUrl);
    if (!trackListUrl.isValid()) {
        emit updateCheckFailed(QStringLiteral("Adresse du magasin d'applications refusée."));
        return;
    }
    reply = network->get(protocolRequest(trackListUrl, kIndexTimeoutMs));
    handleOnce(reply, &DownloadBinary::onTrackListFinished);
}

void DownloadBinary::onTrackListFinished(QNetworkReply *r)
{
    if (r->error() != QNetworkReply::NoError) {
        const QString error = replyErrorText(r);
        releaseReply(r);
        emit updateCheckFailed(error);
        return;
    }
    QStringList tracks = extractTracks(r->readAll());
    releaseReply(r);
    tracks.removeDuplicates();
    sortTracks(tracks);
    track = chooseTrack(tracks, trackOfVersion(currentVersion));
    // Set before the index is asked for, since onMetaJsonFinished and testingRetry read it; STABLE
    // is tried first even for a testing build.
    if (isTestingBuild(currentBuildStamp, Http_singleton::instance()->get_version()))
        testingFallback = true;
    stage = QStringLiteral("STABLE");
    requestIndexJson(withPathAppended(trackListUrl, track + QLatin1Char('/') + stage + QStringLiteral("/index.json")));
}

void DownloadBinary::requestIndexJson(const QUrl &url)
{
    cancelActiveTransfer();
    indexUrl = url;
    emit updateCheckStarted(url);
    reply = network->get(protocolRequest(url, kIndexTimeoutMs));
    handleOnce(reply, &DownloadBinary::onMetaJsonFinished);
}

// Asks for the TESTING index after STABLE gave nothing to offer, once per check. True means a new
// request is under way and its handler will answer: the caller must then emit nothing, or one
// check would give two answers.
bool DownloadBinary::testingRetry()
{
    if (!testingFallback || stage != QLatin1String("STABLE") || triedTesting)
        return false;
    triedTesting = true;
    stage = QStringLiteral("TESTING");
    requestIndexJson(withPathAppended(trackListUrl, track + QStringLiteral("/TESTING/index.json")));
    return true;
}

// Three failures go through testingRetry before they are reported: a failed request, an index
// without packages, and no package that fits the platform. The failure signal goes out only when
// there is no second index to ask.
void DownloadBinary::onMetaJsonFinished(QNetworkReply *r)
{
    if (r->error() != QNetworkReply::NoError) {
        const QString error = replyErrorText(r);
        releaseReply(r);
        if (!testingRetry())
            emit updateCheckFailed(error);
        return;
    }
    const QByteArray body = r->readAll();
    releaseReply(r);
    changelogUrl = changelogUrlFromIndex(body);
    const QList<UpdateAsset> packages = parseIndexJson(body);
    if (packages.isEmpty()) {
        selectedAsset.reset();
        if (!testingRetry())
            emit updateCheckFailed(QStringLiteral("JSON vide ou invalide (aucun asset)."));
        return;
    }
    UpdateAsset newest = packages.first();
    for (const UpdateAsset &asset : packages)
        if (compareVersionKeys(asset.versionKey(), newest.versionKey()) > 0)
            newest = asset;
    const UpdateAsset chosen = selectBestAsset(packages, assetNameFilter);
    if (!chosen.url.isValid()) {
        if (!testingRetry())
            emit updateCheckFailed(QStringLiteral("Aucun binaire compatible pour cette plateforme."));
        return;
    }
    selectedAsset = chosen;
    remoteVersion = newest.version;

    bool available = false;
    // For a testing build of 3.4.6 with a build stamp, STABLE 3.5.0 or 3.4.6 is offered, while
    // 3.4.5 leads to the TESTING index. On that second round stage is no longer STABLE, so the
    // comparison in the else branch decides, and it is given the build stamp as well.
    if (testingFallback && stage == QLatin1String("STABLE")) {
        // A testing build is offered the stable release of the version it carries.
        if (newest.version > currentVersion || (newest.version == currentVersion && currentBuildStamp > 0))
            available = true;
        else if (testingRetry())
            return;
    } else {
        available = compareVersionKeys(newest.versionKey(), {currentVersion, currentBuildStamp}) > 0;
    }
    if (available)
        emit updateAvailable(currentVersion, newest.version, QString(), chosen.url, chosen.sha256);
    else
        emit noUpdateAvailable(currentVersion);
}

// Reads HTML listings and XML ones with Key entries. One folder may match two patterns: a link to
// 3.4/ whose text is also 3.4/ gives 3.4 twice, so the caller removes duplicates. Names such as
// 3.4.1/ or latest/ match none.
QStringList DownloadBinary::extractTracks(const QByteArray &body)
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("href=['\"](\\d+\\.\\d+)/['\"]"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(">(\\d+\\.\\d+)/<"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("<Key>(\\d+\\.\\d+)/</Key>"), QRegularExpression::CaseInsensitiveOption),
    };
    const QString text = QString::fromUtf8(body);
    QStringList tracks;
    for (const QRegularExpression &re : patterns) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            if (isTrackName(name))
                tracks << name;
        }
    }
    return tracks;
}

QString DownloadBinary::trackOfVersion(const QVersionNumber &version)
{
    return QString::number(version.segmentAt(0)) + QLatin1Char('.') + QString::number(version.segmentAt(1));
}

namespace {

QString typeOf(const QJsonObject &object)
{
    return object.value(QLatin1String("type")).toString().toLower();
}

} // namespace

// Accepts two shapes: one object, read as a single package, or an array of packages with metadata.
// Invalid JSON or another top level gives an empty list, which onMetaJsonFinished treats as a
// failure.
QList<UpdateAsset> DownloadBinary::parseIndexJson(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    QList<UpdateAsset> assets;
    if (error.error != QJsonParseError::NoError)
        return assets;

    if (document.isObject()) {
        const QJsonObject object = document.object();
        UpdateAsset asset;
        asset.name = object.value(QLatin1String("name")).toString();
        asset.url = QUrl(object.value(QLatin1String("url")).toString());
        asset.sha256 = object.value(QLatin1String("sha256")).toString();
        asset.suffix = assetSuffix(asset.name.isEmpty() ? asset.url.path(QUrl::FullyDecoded) : asset.name);
        asset.versionText = object.value(QLatin1String("version")).toString();
        asset.version = parseLeadingVersion(asset.versionText);
        asset.buildStamp = buildStampFromText(asset.versionText);
        assets << asset;
        return assets;
    }
    if (!document.isArray())
        return assets;

    const QJsonArray array = document.array();
    QString releaseVersion;
    QDateTime releasedAt;
    // A pass of its own, because the metadata entry may stand after the packages it describes; the
    // first one found counts.
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        if (value.isObject() && typeOf(object) == QLatin1String("metadata")) {
            releaseVersion = object.value(QLatin1String("version")).toString();
            releasedAt = QDateTime::fromString(object.value(QLatin1String("released_at")).toString(), Qt::ISODate);
            break;
        }
    }
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        const QString type = typeOf(object);
        if (type == QLatin1String("metadata") || type == QLatin1String("changelog"))
            continue;
        UpdateAsset asset = UpdateAsset::fromListingEntry(object);
        asset.suffix = assetSuffix(asset.name);
        const QString slug = object.value(QLatin1String("slug")).toString();
        // The slug only fills what is still blank; values read from the entry itself stay.
        if (!slug.isEmpty()) {
            if (asset.arch.isEmpty())
                asset.arch = platformFromSlug(slug);
            if (asset.ltsRelease < 0)
                asset.ltsRelease = ubuntuReleaseFromText(slug);
            if (asset.id.isEmpty())
                asset.id = slug;
        }
        if (!releaseVersion.isEmpty())
            asset.setVersionText(releaseVersion);
        else
            asset.parseVersionFromName();
        if (releasedAt.isValid())
            asset.releasedAt = releasedAt;
        if (asset.url.isValid())
            assets << asset;
    }
    return assets;
}

// Two sources, in order: changelog_url of the first metadata entry, then the address of an entry
// typed changelog or named CHANGELOG.md in any letter case. A metadata entry without a usable
// address ends only the first search. An empty result means there is no changelog to show.
QUrl DownloadBinary::changelogUrlFromIndex(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return QUrl();
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        if (value.isObject() && typeOf(object) == QLatin1String("metadata")) {
            const QUrl url(object.value(QLatin1String("changelog_url")).toString());
            if (url.isValid() && !url.isEmpty())
                return url;
            break;
        }
    }
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        if (!value.isObject())
            continue;
        if (typeOf(object) == QLatin1String("changelog")
            || object.value(QLatin1String("name")).toString().compare(QLatin1String("CHANGELOG.md"), Qt::CaseInsensitive) == 0) {
            const QUrl url(object.value(QLatin1String("url")).toString());
            if (url.isValid() && !url.isEmpty())
                return url;
        }
    }
    return QUrl();
}

// Waits in a local event loop, so other events of the thread, and their slots, can run before it
// returns. An empty body stands for a failure and for an empty answer alike; only the error text
// tells them apart.
QByteArray DownloadBinary::fetchBlocking(const QUrl &url, QString *error)
{
    // The same User-Agent as every request of this client: the application
    // object carries no version of its own.
    QNetworkReply *r = network->get(protocolRequest(url, kIndexTimeoutMs));
    QEventLoop loop;
    connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!r->isFinished())
        loop.exec();
    // A quit ends the loop early: nothing stays waiting on the peer.
    if (!r->isFinished())
        r->abort();
    QByteArray body;
    // An aborted reply carries an error too, so a partly received body is not returned.
    if (r->error() != QNetworkReply::NoError) {
        if (error)
            *error = r->errorString();
    } else {
        body = r->readAll();
    }
    r->deleteLater();
    return body;
}

// Blocking counterpart of the index request, for a given track and stage. It leaves the stage and
// track members as they are, and replaces changelogUrl only once a body arrived.
QList<UpdateAsset> DownloadBinary::fetchTrackAssets(const QUrl &listingUrl, const QString &trackName,
                                                    const QString &stageName, QString *error)
{
    const QUrl address = withPathAppended(listingUrl, trackName + QLatin1Char('/') + stageName + QStringLiteral("/index.json"));
    const QByteArray body = fetchBlocking(address, error);
    if (body.isEmpty())
        return {};
    changelogUrl = changelogUrlFromIndex(body);
    return parseIndexJson(body);
}
