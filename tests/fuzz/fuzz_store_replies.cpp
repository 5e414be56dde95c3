// libFuzzer target for what a server's store endpoint answers the signed
// store form: the input is the reply body, served by a loopback server to
// the updater's own requests. The first byte says which look-up asks:
//   0  the package to download (the best entry, its link or address)
//   1  the list of packages for this platform, with the stable stage asked
//      when the testing one gives nothing
//   2  the same list for every platform, without the token
// Whatever the body, the look-up ends with an address or nothing; an
// address it gives is an absolute one.
#include "FuzzSupport.h"

#include "tests/support/TestHttpServer.h"
#include "update/DownloadBinary.h"

#include <QMutex>

namespace {

using ostrel::test::HttpReply;
using ostrel::test::HttpRequest;
using ostrel::test::TestHttpServer;

QMutex body_lock;
QByteArray body_now;

TestHttpServer &server()
{
    static TestHttpServer *running = [] {
        auto *s = new TestHttpServer;
        if (!s->listen())
            fuzz::fail("no loopback server", QString());
        s->onHandler("POST", "/store", [](const HttpRequest &) {
            QMutexLocker lock(&body_lock);
            return HttpReply::json(body_now);
        });
        return s;
    }();
    return *running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 3);
    if (in.empty)
        return 0;
    const QUrl store = server().url(QStringLiteral("/store"));
    {
        QMutexLocker lock(&body_lock);
        body_now = in.content;
    }
    // A testing build (build stamp 5) asks the testing stage first. One
    // updater for the whole run, as the program keeps one.
    static DownloadBinary &updater = *new DownloadBinary(QStringLiteral("3.4.6.5_22DID"), nullptr);
    if (in.kind == 0) {
        UpdateAsset asset;
        const std::optional<QUrl> url = updater.resolveStoreDownloadUrl(store, &asset);
        if (url && url->isRelative())
            fuzz::fail("relative package address", url->toString());
    } else {
        QList<UpdateAsset> assets;
        const auto urls = updater.listStoreAssets(store, &assets, in.kind == 1, in.kind == 1, true);
        for (const QUrl &url : urls.value_or(QList<QUrl>()))
            if (url.isRelative())
                fuzz::fail("relative package address", url.toString());
    }
    fuzz::settle();
    return 0;
}
