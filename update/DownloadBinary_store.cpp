// The store protocol: a form naming the application, its track and stage,
// signed with a token, posted to a server's store endpoint; and the look-ups
// other subsystems make through it or through the maker's store listing.
#include "update/DownloadBinary.h"

#include "BuildSecrets.h"
#include "app/Digest.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QUrlQuery>

#include <cmath>

namespace {
// Time-outs passed to postStore for its two uses. The listing gets the shorter one, and a single
// look-up can spend it twice when a failed TESTING post is followed by a STABLE one.
constexpr int kResolveTimeoutMs = 15000;
constexpr int kListTimeoutMs = 2000;

// One package of a store reply. The raw link is kept beside the asset because it may be relative
// to the store, and because it is preferred to the asset's own address when both are present.
struct Entry
{
    UpdateAsset asset;
    QString link;
};

// Escapes everything but letters, digits and "-._~", so a value can hold form separators without
// splitting the form: "a b&c" becomes "a%20b%26c".
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Joins the pairs in the order given and keeps repeated names, so the caller alone decides the
// order of the fields.
QString formText(const QList<QPair<QString, QString>> &items)
{
    QStringList parts;
    for (const auto &item : items)
        parts << encoded(item.first) + QLatin1Char('=') + encoded(item.second);
    return parts.join(QLatin1Char('&'));
}

// Entries of a store reply in the order a JSON object keeps its keys.
QList<Entry> readEntries(const QJsonObject &object)
{
    // Packages sit under keys made of digits only. Other members of the same object, such as
    // kwreturncode, are passed over here.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    QList<Entry> entries;
    // Keys are sorted as text, not as numbers: "10" comes before "2". This order settles ties
    // wherever the first match wins.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!digits.match(it.key()).hasMatch() || !it.value().isObject())
            continue;
        const QJsonObject e = it.value().toObject();
        Entry entry;
        entry.asset = UpdateAsset::fromListingEntry(e);
        UpdateAsset &a = entry.asset;
        entry.link = e.value(QLatin1String("download_link")).toString();
        // A package without a name takes its suffix from the decoded path of its address instead.
        a.suffix = assetSuffix(a.name.isEmpty() ? a.url.path(QUrl::FullyDecoded) : a.name);
        a.parseVersionFromName();
        entries << entry;
    }
    return entries;
}

// Missing or not a whole number counts as success.
bool storeSucceeded(const QJsonObject &object, QString *code)
{
    const QJsonValue value = object.value(QLatin1String("kwreturncode"));
    // A code sent as text, such as "5", is not a JSON number, so it also passes. In these cases
    // the caller's code string is left as it was.
    if (!value.isDouble())
        return true;
    const double number = value.toDouble();
    // Past what a 64-bit integer holds the conversion is undefined; such a
    // code is a whole number, and not zero.
    if (!(std::fabs(number) < 9.0e18)) {
        *code = QString::number(number, 'g', 17);
        return false;
    }
    // The limit above lies below 2^63 (about 9.22e18), so the cast is defined here. 1.5 truncates
    // to 1, differs and counts as success; 3 stays equal, is stored as "3" and fails; 0 is stored
    // as "0" and succeeds.
    if (number != double(qint64(number)))
        return true;
    *code = QString::number(qint64(number));
    return qint64(number) == 0;
}

// Keeps the scheme, host and port of the store address. A relative link resolved against it
// therefore starts at the root of the host, not at the path of the store endpoint.
QUrl originOf(const QUrl &storeUrl)
{
    return storeUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Used for the addresses written to the log. The callers still return the address that carries the
// token.
QUrl withoutToken(const QUrl &url)
{
    QUrl out(url);
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    out.setQuery(query);
    // Setting a null query also removes the question mark, which an empty but present query would
    // leave at the end of the address.
    if (out.query().isEmpty())
        out.setQuery(QString());
    return out;
}

// The form carries the store token and the reply the digests packages are
// checked against: neither goes over a channel anyone on the way can read
// or rewrite. Refused once per look-up, with the reason.
bool storeOverHttps(const QUrl &storeUrl, const char *lookup)
{
    // An https address without a host is refused as well, since there would be no server to ask.
    if (storeUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !storeUrl.host().isEmpty())
        return true;
    log(QStringLiteral("[ERROR] Download Binary :: %1 :: refused, the store is asked over https only :: %2")
            .arg(QLatin1String(lookup), LogRedaction::redact_url(storeUrl)));
    return false;
}

// The list must not be empty, because its first record is the starting point. Only a strictly
// greater key replaces the current best, so the first of several equal records is returned.
UpdateAsset bestOf(const QList<UpdateAsset> &records)
{
    UpdateAsset best = records.first();
    for (const UpdateAsset &a : records)
        if (compareVersionKeys(a.versionKey(), best.versionKey()) > 0)
            best = a;
    return best;
}

// Tells whether two packages belong to the same release. Names, ids and platforms are not
// compared, so one release can match several packages.
bool sameKey(const UpdateAsset &a, const UpdateAsset &b)
{
    return a.version == b.version && a.buildStamp == b.buildStamp;
}

} // namespace

// What postStore hands back once the reply is over. The token travels with it because it was made
// for the stage that was posted, and the same one is then added to the download addresses.
struct DownloadBinary::StoreReply
{
    bool networkError = false;
    QString errorText;
    QByteArray body;
    QUrl redirect;
    QString token;
};

// Taken from the running version, not from the track that latestDownloadUrl stores after its
// search.
QString DownloadBinary::storeTrack() const
{
    return trackOfVersion(currentVersion);
}

// A build stamp of 0 or less means STABLE; 1 or more means TESTING.
QString DownloadBinary::storeStage() const
{
    return currentBuildStamp < 1 ? QStringLiteral("STABLE") : QStringLiteral("TESTING");
}

// The parts are joined without separators, in this order, and hashed as UTF-8. Changing the order
// or the text of one part gives another token, so STABLE and TESTING each need their own.
QString DownloadBinary::tokenFor(const QString &appIdText, const QString &trackText, const QString &stageText)
{
    return Digest::hexHash((QString::fromLatin1(BuildSecrets::storeSecret) + appIdText + trackText + stageText).toUtf8());
}

QString DownloadBinary::storeToken(const QString &stageText) const
{
    return tokenFor(appId(), storeTrack(), stageText);
}

// Adds the token once: an address that already has one comes back unchanged. The rest of the query
// is kept in its encoded form instead of being rebuilt, so its existing escapes survive; "a=1"
// becomes "a=1&token=" followed by the encoded token.
QUrl DownloadBinary::withToken(const QUrl &url, const QString &token)
{
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        return url;
    QUrl out(url);
    QString text = url.query(QUrl::FullyEncoded);
    if (!text.isEmpty())
        text += QLatin1Char('&');
    text += QStringLiteral("token=") + encoded(token);
    out.setQuery(text, QUrl::StrictMode);
    return out;
}

// Sends the form and waits for the reply in a local event loop. Other events of this thread are
// handled during the wait, so slots and timers can run before this returns. Failures are reported
// through the result, not by a signal.
DownloadBinary::StoreReply DownloadBinary::postStore(const QUrl &storeUrl, const QString &stageText, int timeoutMs,
                                                     bool logList)
{
    StoreReply result;
    const QString id = appId();
    const QString trackText = storeTrack();
    result.token = tokenFor(id, trackText, stageText);

    // Fields already in the store address go first, followed by the application's own. The whole
    // form is then sent twice, as the query of the address and as the body of the post.
    QList<QPair<QString, QString>> items = QUrlQuery(storeUrl).queryItems(QUrl::FullyDecoded);
    items << qMakePair(QStringLiteral("app_id"), id) << qMakePair(QStringLiteral("app_version"), trackText)
          << qMakePair(QStringLiteral("app_stage"), stageText);
    // Made before the token joins the list, so the text meant for the log does not contain it.
    const QString shown = formText(items);
    items << qMakePair(QStringLiteral("token"), result.token);
    const QString form = formText(items);

    QUrl address(storeUrl);
    address.setQuery(form, QUrl::StrictMode);
    if (logList) {
        QUrl shownAddress(storeUrl);
        shownAddress.setQuery(shown, QUrl::StrictMode);
        log(QStringLiteral("[INFO] Download Binary :: kwapps list :: send POST %1 :: %2 -- %3")
                .arg(stageText, LogRedaction::redact_url(shownAddress), LogRedaction::redact_query_text(shown)));
    }

    QNetworkRequest request = protocolRequest(address, timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *r = network->post(request, form.toUtf8());
    QEventLoop loop;
    connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit its signal again, and the loop would then
    // wait forever.
    if (!r->isFinished())
        loop.exec();
    result.networkError = r->error() != QNetworkReply::NoError;
    result.errorText = r->errorString();
    result.body = r->readAll();
    const QUrl location = r->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // The Location header may be relative, so it is resolved against the address that was posted.
    if (location.isValid() && !location.isEmpty())
        result.redirect = address.resolved(location);
    r->deleteLater();
    return result;
}

std::optional<QUrl> DownloadBinary::resolveStoreDownloadUrl(const QString &storeUrl, UpdateAsset *asset)
{
    log(QStringLiteral("[INFO] Download Binary :: kwapps url : %1").arg(LogRedaction::redact_url(storeUrl)));
    // Text without a scheme is completed by Qt as http, and the https check in the other overload
    // then refuses it. The caller must write https in full.
    return resolveStoreDownloadUrl(QUrl::fromUserInput(storeUrl), asset);
}

// Asks the store for one package, using the stage of the running build. The answer is either a
// redirect, which is returned as it is, or a body that readResolveReply turns into an address.
std::optional<QUrl> DownloadBinary::resolveStoreDownloadUrl(const QUrl &storeUrl, UpdateAsset *asset)
{
    if (!storeOverHttps(storeUrl, "kwapps POST"))
        return std::nullopt;
    const StoreReply sent = postStore(storeUrl, storeStage(), kResolveTimeoutMs, false);
    if (sent.networkError) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps POST :: error %1").arg(LogRedaction::redact_text(sent.errorText)));
        return std::nullopt;
    }
    // A redirect wins over the body. The caller's asset is not filled in this case, and no token
    // is added to the address.
    if (sent.redirect.isValid()) {
        // Never from an encrypted connection to a plain one.
        if (storeUrl.scheme() == QLatin1String("https") && sent.redirect.scheme() != QLatin1String("https")) {
            log(QStringLiteral("[WARN] Download Binary :: kwapps POST :: redirect to a less safe address refused"));
            return std::nullopt;
        }
        return sent.redirect;
    }
    return readResolveReply(storeUrl, sent.body, sent.token, assetNameFilter, asset);
}

// Works only from its arguments and sends nothing. The body may be a bare address or a JSON object
// of packages; for the latter, the newest release is found first and a package is then chosen
// within it. The asset is written only when a package from the JSON supplies the address.
std::optional<QUrl> DownloadBinary::readResolveReply(const QUrl &storeUrl, const QByteArray &body, const QString &token,
                                                     const QRegularExpression &assetNameFilter, UpdateAsset *asset)
{
    if (body.isEmpty()) {
        log("[WARN] Download Binary :: kwapps POST :: pas d'URL dans la réponse");
        return std::nullopt;
    }
    log(QStringLiteral("[INFO] Download Binary :: kwapps POST :: return body : %1").arg(LogRedaction::redact_json_text(body)));

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        const QUrl bare(QString::fromUtf8(body).trimmed());
        // Plain words such as "error" also parse as a valid relative address, so a scheme is
        // required before the text is taken as the answer.
        if (bare.isValid() && !bare.scheme().isEmpty())
            return withToken(bare, token);
        log("[WARN] Download Binary :: kwapps POST :: pas d'URL dans la réponse");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    QString code;
    if (!storeSucceeded(object, &code)) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps POST :: kwreturncode=%1").arg(code));
        return std::nullopt;
    }
    const QList<Entry> entries = readEntries(object);
    if (entries.isEmpty()) {
        log("[WARN] Download Binary :: kwapps POST :: aucun asset dans la réponse JSON");
        return std::nullopt;
    }

    QList<UpdateAsset> records;
    for (const Entry &e : entries)
        records << e.asset;
    const UpdateAsset best = bestOf(records);
    // Positions are collected rather than copies, so the link belonging to the chosen package can
    // still be reached. With versions 1.2, 1.3 and 1.3 the candidates are 1 and 2.
    QList<int> candidates;
    for (int i = 0; i < entries.size(); ++i)
        if (sameKey(entries.at(i).asset, best))
            candidates << i;

    int chosen = -1;
    // A release with a single package is taken directly; selectBestAsset and the name filter come
    // into play only when there are several.
    if (candidates.size() == 1) {
        chosen = candidates.first();
    } else {
        QList<UpdateAsset> candidateRecords;
        for (int i : candidates)
            candidateRecords << entries.at(i).asset;
        const UpdateAsset picked = selectBestAsset(candidateRecords, assetNameFilter);
        // selectBestAsset returns a record, not a position, so the entry is found again by
        // release, name and id. A pick without a valid address of its own is not matched here and
        // leaves the choice to the next step.
        for (int i : candidates) {
            const UpdateAsset &a = entries.at(i).asset;
            if (sameKey(a, picked) && a.name == picked.name && a.id == picked.id && picked.url.isValid()) {
                chosen = i;
                break;
            }
        }
        // Second attempt over the packages of all releases, so an older one can be chosen. Id or
        // name is enough to match, but empty values are excluded, or two packages without an id
        // would pass for the same one.
        if (chosen < 0) {
            const UpdateAsset any = selectBestAsset(records, assetNameFilter);
            for (int i = 0; i < entries.size() && chosen < 0; ++i) {
                const UpdateAsset &a = entries.at(i).asset;
                if ((!any.id.isEmpty() && a.id == any.id) || (!any.name.isEmpty() && a.name == any.name))
                    chosen = i;
            }
        }
    }
    if (chosen < 0) {
        log("[WARN] Download Binary :: kwapps POST :: aucun binaire compatible");
        return std::nullopt;
    }

    const Entry &entry = entries.at(chosen);
    // The link is tried first; the package's own address serves only when the link is empty or
    // does not resolve to a valid one.
    if (!entry.link.isEmpty()) {
        const QUrl resolved = originOf(storeUrl).resolved(QUrl(entry.link, QUrl::TolerantMode));
        if (resolved.isValid()) {
            const QUrl result = withToken(resolved, token);
            if (asset)
                *asset = entry.asset;
            log(QStringLiteral("[INFO] Download Binary :: kwapps POST :: return final :: %1")
                    .arg(LogRedaction::redact_url(withoutToken(result))));
            return result;
        }
    }
    if (entry.asset.url.isValid() && !entry.asset.url.isEmpty()) {
        // A package address may be written relative to the store, as links are.
        const QUrl result = withToken(originOf(storeUrl).resolved(entry.asset.url), token);
        if (asset)
            *asset = entry.asset;
        log(QStringLiteral("[INFO] Download Binary :: kwapps POST :: return direct :: %1")
                .arg(LogRedaction::redact_url(withoutToken(result))));
        return result;
    }
    log("[WARN] Download Binary :: kwapps POST :: pas d'URL exploitable pour l'asset choisi");
    return std::nullopt;
}

// One post of a listing for one stage. The lists are emptied first, so a second attempt with
// another stage does not inherit records from the first.
bool DownloadBinary::listRequest(const QUrl &storeUrl, const QString &stageText, bool filterPlatform,
                                 QList<UpdateAsset> *records, QStringList *links, QString *token)
{
    records->clear();
    links->clear();
    const StoreReply sent = postStore(storeUrl, stageText, kListTimeoutMs, true);
    log(QStringLiteral("[INFO] Download Binary :: kwapps list :: POST %1 :: body %2")
            .arg(stageText, LogRedaction::redact_json_text(sent.body)));
    if (sent.networkError) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps list :: POST %1 :: error %2")
                .arg(stageText, LogRedaction::redact_text(sent.errorText)));
        return false;
    }
    // The token is handed out only after the reply was accepted, so it belongs to the stage whose
    // records are kept.
    if (!readListReply(sent.body, stageText, filterPlatform, records, links))
        return false;
    *token = sent.token;
    return true;
}

// Fills two lists that run in parallel: links[i] belongs to records[i], and is empty when the
// entry had no link. Both must be filtered together.
bool DownloadBinary::readListReply(const QByteArray &body, const QString &stageText, bool filterPlatform,
                                   QList<UpdateAsset> *records, QStringList *links)
{
    records->clear();
    links->clear();
    if (body.isEmpty()) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps list :: POST %1 :: empty body").arg(stageText));
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps list :: POST %1 :: invalid JSON").arg(stageText));
        return false;
    }
    QString code;
    if (!storeSucceeded(document.object(), &code)) {
        log(QStringLiteral("[WARN] Download Binary :: kwapps list :: POST %1 :: kwreturncode != 0").arg(stageText));
        return false;
    }
    for (const Entry &e : readEntries(document.object())) {
        if (filterPlatform && e.asset.arch.compare(currentPlatform(), Qt::CaseInsensitive) != 0)
            continue;
        *records << e.asset;
        *links << e.link;
    }
    // A correct reply with no package left after the platform filter counts as a failure, which is
    // what lets listStoreAssets go on to STABLE.
    return !records->isEmpty();
}

std::optional<QList<QUrl>> DownloadBinary::listStoreAssets(const QString &storeUrl, QList<UpdateAsset> *assets,
                                                           bool filterPlatform, bool addToken, bool fallbackStable)
{
    return listStoreAssets(QUrl::fromUserInput(storeUrl), assets, filterPlatform, addToken, fallbackStable);
}

// Lists the packages of the running build's stage and turns them into addresses. The caller's
// assets are written only on success and then match the returned addresses one for one.
std::optional<QList<QUrl>> DownloadBinary::listStoreAssets(const QUrl &storeUrl, QList<UpdateAsset> *assets,
                                                           bool filterPlatform, bool addToken, bool fallbackStable)
{
    if (!storeOverHttps(storeUrl, "kwapps list"))
        return std::nullopt;
    QList<UpdateAsset> records;
    QStringList links;
    QString token;
    const QString firstStage = storeStage();
    bool kept = listRequest(storeUrl, firstStage, filterPlatform, &records, &links, &token);
    // Only a TESTING build has another stage to fall back to; a STABLE build has already asked for
    // it.
    if (!kept && firstStage == QLatin1String("TESTING") && fallbackStable)
        kept = listRequest(storeUrl, QStringLiteral("STABLE"), filterPlatform, &records, &links, &token);
    if (!kept)
        return std::nullopt;
    QList<UpdateAsset> parallel;
    const QList<QUrl> urls = storeAddresses(storeUrl, records, links, addToken, token, &parallel);
    if (urls.isEmpty())
        return std::nullopt;
    if (assets)
        *assets = parallel;
    return urls;
}

// Builds one address per record and drops those that are unusable or repeated. Each record is
// dropped along with its address, so the two results keep the same length and order.
QList<QUrl> DownloadBinary::storeAddresses(const QUrl &storeUrl, const QList<UpdateAsset> &records,
                                           const QStringList &links, bool addToken, const QString &token,
                                           QList<UpdateAsset> *assets)
{
    const QUrl origin = originOf(storeUrl);
    QList<QUrl> urls;
    QList<UpdateAsset> parallel;
    QSet<QString> taken;
    for (int i = 0; i < records.size(); ++i) {
        QUrl address;
        // value() gives an empty string past the end of the list, so fewer links than records is
        // not an error.
        const QString link = links.value(i);
        if (!link.isEmpty())
            address = origin.resolved(QUrl(link, QUrl::TolerantMode));
        if (!address.isValid() || address.isEmpty())
            address = records.at(i).url;
        // An address still without a scheme names no server, so the record is left out.
        if (!address.isValid() || address.scheme().isEmpty())
            continue;
        if (addToken)
            address = withToken(address, token);
        // Compared in final form, token included. When two records lead to the same address, the
        // first one stays.
        const QString text = address.toString(QUrl::FullyEncoded);
        if (taken.contains(text))
            continue;
        taken.insert(text);
        urls << address;
        parallel << records.value(i);
    }
    if (assets)
        *assets = parallel;
    return urls;
}

// Looks for the newest package through the listing pages instead of the store post: it picks a
// track, then a stage, then the newest release, then the package that suits this client. It blocks
// while fetching.
std::optional<QUrl> DownloadBinary::latestDownloadUrl(QString *sha256Text, QString *channel, UpdateAsset *asset)
{
    const QUrl listing = listingAddress();
    QString error;
    // An invalid listing address is treated like an empty page, with no error text to log.
    const QByteArray body = listing.isValid() ? fetchBlocking(listing, &error) : QByteArray();
    if (body.isEmpty()) {
        log(QStringLiteral("[WARN] latestDownloadUrl: listing vide: ") + LogRedaction::redact_text(error));
        return std::nullopt;
    }
    QStringList tracks = extractTracks(body);
    tracks.removeDuplicates();
    sortTracks(tracks);
    const QString wanted = chooseTrack(tracks, trackOfVersion(currentVersion));

    // STABLE is asked first here, whatever the running build is, and TESTING only when STABLE has
    // no package.
    QString stageName = QStringLiteral("STABLE");
    QList<UpdateAsset> records = fetchTrackAssets(listing, wanted, stageName, &error);
    if (records.isEmpty()) {
        stageName = QStringLiteral("TESTING");
        records = fetchTrackAssets(listing, wanted, stageName, &error);
    }
    if (records.isEmpty()) {
        log(QStringLiteral("[WARN] latestDownloadUrl: pas d'assets STABLE/TESTING pour track ") + wanted);
        return std::nullopt;
    }
    // The choice is narrowed to the newest release before the best package is picked, so an older
    // release cannot win by suiting the filter better.
    const UpdateAsset best = bestOf(records);
    QList<UpdateAsset> candidates;
    for (const UpdateAsset &a : records)
        if (sameKey(a, best))
            candidates << a;
    const UpdateAsset picked = selectBestAsset(candidates, assetNameFilter);
    if (!picked.url.isValid() || picked.url.isEmpty()) {
        log("[WARN] latestDownloadUrl: aucun binaire compatible");
        return std::nullopt;
    }
    // The members and outputs change only from here on, after every check has passed; a failed
    // look-up leaves the previous selection as it was.
    selectedAsset = picked;
    remoteVersion = best.version;
    stage = stageName;
    track = wanted;
    if (sha256Text)
        *sha256Text = picked.sha256;
    if (channel)
        *channel = stageName;
    if (asset)
        *asset = picked;
    return picked.url;
}
