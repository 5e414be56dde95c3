// libFuzzer target for what a server's store endpoint answers the signed
// store form: the input is the reply body, read by the update client's own
// reply readers (no request is made). The first byte says which look-up
// reads it:
//   0  the package to download (the best entry, its link or address)
//   1  the list of packages for this platform, with the token
//   2  the same list for every platform, without the token
// Whatever the body, the look-up ends with an address or nothing; an
// address it gives is an absolute one, and each list address once.
#include "FuzzSupport.h"

#include "update/DownloadBinary.h"

#include <QRegularExpression>
#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 3);
    if (in.empty)
        return 0;
    static const QUrl store(QStringLiteral("https://127.0.0.1:8443/cgi-bin/diviv"));
    static const QString token(64, QLatin1Char('a'));
    if (in.kind == 0) {
        UpdateAsset asset;
        const std::optional<QUrl> url =
            DownloadBinary::readResolveReply(store, in.content, token, QRegularExpression(), &asset);
        if (url && url->isRelative())
            fuzz::fail("relative package address", url->toString());
    } else {
        const bool forThisPlatform = in.kind == 1;
        QList<UpdateAsset> records;
        QStringList links;
        if (DownloadBinary::readListReply(in.content, QStringLiteral("TESTING"), forThisPlatform, &records, &links)) {
            if (records.size() != links.size())
                fuzz::fail("entries and links differ in number", QString::number(records.size()));
            QList<UpdateAsset> assets;
            const QList<QUrl> urls = DownloadBinary::storeAddresses(store, records, links, forThisPlatform, token, &assets);
            if (urls.size() != assets.size())
                fuzz::fail("addresses and entries differ in number", QString::number(urls.size()));
            QSet<QString> seen;
            for (const QUrl &url : urls) {
                if (url.isRelative())
                    fuzz::fail("relative package address", url.toString());
                const QString text = url.toString(QUrl::FullyEncoded);
                if (seen.contains(text))
                    fuzz::fail("an address listed twice", url.toString());
                seen.insert(text);
            }
        }
    }
    return 0;
}
