/*
 * Turns the store's asset list into the entries a user can pick for download. The call operator
 * resolves the store's address against the page's server, asks DownloadBinary for the assets, and
 * drops each one that fails a check on name, origin or digest. Failures go to the log and leave a
 * shorter or empty list, so a caller cannot tell from the result why nothing is offered.
 */
#include "bridge/PlayerPackageLoader.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "update/DownloadBinary.h"

#include <QRegularExpression>

PlayerPackageLoader::PlayerPackageLoader(const QString &serverBase) : serverBase(serverBase) {}

bool PlayerPackageLoader::isSha256Text(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // Surrounding white space passes the test, so whoever keeps the digest must trim it too, as
    // the call operator does.
    return hex.match(text.trimmed()).hasMatch();
}

QList<ExportWithOptionsDialog::SelectedDownload> PlayerPackageLoader::operator()() const
{
    QList<ExportWithOptionsDialog::SelectedDownload> packages;
    const ServerOrigin origin = ServerOrigin::fromText(serverBase);
    const QUrl store = origin.resolved(QStringLiteral("/cgi-bin/diviv"));
    if (!store.isValid()) {
        ::log("[ERROR] JSInterface :: player packages :: no server to ask :: " + LogRedaction::redact_url(serverBase));
        return packages;
    }
    DownloadBinary client(Http_singleton::instance()->get_version(), QStringLiteral("KWPLAYER"), nullptr);
    QList<UpdateAsset> assets;
    const std::optional<QList<QUrl>> urls = client.listStoreAssets(store, &assets, false, true, true);
    if (!urls) {
        ::log("[WARN] JSInterface :: player packages :: the store offers none");
        return packages;
    }
    for (int i = 0; i < urls->size(); ++i) {
        const QUrl url = urls->at(i);
        // Links and assets are read as parallel lists. QList::value gives a default UpdateAsset
        // when the asset list is shorter, where at() would be out of range.
        const UpdateAsset asset = assets.value(i);
        if (!asset.name.contains(QLatin1String(".zip")) && !asset.name.contains(QLatin1String(".dmg")))
            continue;
        // The link carries the store's token and the file lands beside the
        // user's recordings: only the connected server's own files.
        if (!origin.contains(url)) {
            ::log("[WARN] JSInterface :: player packages :: not on the connected server, not offered :: "
                  + LogRedaction::redact_url(url));
            continue;
        }
        if (!isSha256Text(asset.sha256)) {
            ::log("[WARN] JSInterface :: player packages :: no SHA-256 to check it against, not offered :: "
                  + asset.name);
            continue;
        }
        packages << ExportWithOptionsDialog::SelectedDownload{url, asset.name, asset.arch, asset.sha256.trimmed(),
                                                              QString()};
    }
    return packages;
}
