// libFuzzer target for the JSON replies of a recording server: the
// connection check (as its network reply), and the readers of camera lists
// (full and short), recording days and files, download listings (plain and
// archive, with their renaming of repeated names), zone shapes and the
// server's error member, all on the same text.
#include "FuzzSupport.h"

#include "app/JSONparser.h"
#include "canvas/Shape.h"
#include "connection/ConnectionTest.h"
#include "downloads/Raw_video_files.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::start();
    const QByteArray body = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(body);

    {
        ConnectionTest check;
        check.set_urls(QStringLiteral("https://127.0.0.1:4443"), QStringLiteral("https://127.0.0.1:4443/index.php"));
        auto *reply = new fuzz::BufferReply(QUrl(QStringLiteral("https://127.0.0.1:4443/bin/kwservercheck.php")), body);
        check.get_response(reply);
        fuzz::settle();
    }

    const JSONparser server(text);
    (void)server.has_error();
    (void)server.get_server_error();
    (void)server.get_value(QStringLiteral("status"));
    const QJsonObject reply = server.get_object();
    (void)server.parse_cameras(reply);
    (void)server.parse_cameras_short(reply);
    Raw_video_files files;
    server.parse_raw_download_response(reply, &files);
    server.get_files(reply, &files);
    (void)server.get_kwdownload_nbfiles(reply);
    (void)server.get_kwdownload_datasize(reply);
    (void)server.parse_kwdownload_files(reply);
    (void)server.parse_kwdownload_tar_files(reply);
    qDeleteAll(server.parse_kwshapes(text, 0, 0, 1920, 1080));
    qDeleteAll(server.parse_kwshapes(text, -5, 7, 0, 2147483647));
    return 0;
}
