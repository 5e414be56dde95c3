// libFuzzer target for what the update and crash-report services answer:
// the track listing, the release index (its packages and change log), each
// listing entry as the release index and the store name it (with the
// version, build stamp and release read from its name), the store's HTML
// folder listing of packages, and the crash service's verdict on an
// uploaded dump and log.
#include "FuzzSupport.h"

#include "app/HtmlParser.h"
#include "update/DownloadBinary.h"
#include "update/DumpSender.h"
#include "update/UpdateAsset.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

void each_object(const QJsonValue &value, int depth, const std::function<void(const QJsonObject &)> &take)
{
    if (depth > 4)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        take(object);
        for (const QJsonValue &member : object)
            each_object(member, depth + 1, take);
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            each_object(item, depth + 1, take);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::start();
    const QByteArray body = fuzz::bytes(data, size);
    (void)DownloadBinary::extractTracks(body);
    for (const UpdateAsset &asset : DownloadBinary::parseIndexJson(body))
        (void)compareVersionKeys(asset.versionKey(), {QVersionNumber(3, 4, 6), -1});
    (void)DownloadBinary::changelogUrlFromIndex(body);
    (void)HtmlParser().get_table_cells(QString::fromUtf8(body));

    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    each_object(root, 0, [](const QJsonObject &object) {
        UpdateAsset asset = UpdateAsset::fromListingEntry(object);
        asset.parseVersionFromName();
        asset.setVersionText(object.value(QLatin1String("version")).toString());
        (void)DumpSender::accepted(object);
    });
    const QString text = QString::fromUtf8(body.left(512));
    (void)parseLeadingVersion(text);
    (void)buildStampFromText(text);
    (void)ubuntuReleaseFromText(text);
    (void)ltsReleaseFromText(text);
    (void)platformFromSlug(text);
    return 0;
}
