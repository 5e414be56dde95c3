// libFuzzer target for the listings a server sends the downloads: the raw
// download's day list and day's file list, and the archive and raw-video
// job listings, each judged and read as its requester does, then every
// name and address taken from them placed as the downloads place them.
// The first byte says what the rest is:
//   0  a raw-download listing as the reply body (its content type chosen
//      by the second byte): the days it lists become request values and
//      folders, the files it lists become local paths and file requests
//   1  an archive or raw-video job listing: each listed file named, fetched
//      from the job's server only and laid out under the job's folder
// Whatever the listing says, a local path stays inside its folder and a
// request stays on its server with the values it was given.
#include "FuzzSupport.h"

#include "app/JSONparser.h"
#include "app/SafePath.h"
#include "app/ServerOrigin.h"
#include "downloads/ArchiveContext.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/Raw_download_files.h"
#include "downloads/Raw_download_request.h"
#include "downloads/Raw_video_files.h"

#include <QUrlQuery>


namespace {

const QString kServer = QStringLiteral("https://127.0.0.1:4443");

bool below(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/')) && QDir::cleanPath(path) == path;
}

// The bytes a parameter carries on the wire. Compared as bytes: decoding
// back to text would change what the server is sent (QUrl's decoder turns a
// noncharacter such as U+FFFF into replacements).
QByteArray sent_bytes(const QUrlQuery &query, const QString &name)
{
    return QByteArray::fromPercentEncoding(query.queryItemValue(name, QUrl::FullyEncoded).toLatin1());
}

// A request for `value` stays on the server, on its path, with the value whole.
void check_request(const QString &path, const Raw_download_request::Params &params, const QString &name,
                   const QString &value)
{
    const QUrl url = Raw_download_request::address(kServer, path, QStringLiteral("k&ey=1"), params, false);
    if (!url.isValid())
        fuzz::fail("request refused", value);
    if (!ServerOrigin(QUrl(kServer)).contains(url) || url.path() != path)
        fuzz::fail("request left its server", url.toString());
    const QUrlQuery query(url);
    if (query.queryItems().size() != params.size() + 1
        || sent_bytes(query, QStringLiteral("key")) != QByteArrayLiteral("k&ey=1")
        // (a lone surrogate has no UTF-8 form: it travels as the text's own
        // replacement, as every text the client sends)
        || sent_bytes(query, name) != value.toUtf8())
        fuzz::fail("request values changed", value + QStringLiteral(" -> ") + url.toString());
}

class ListingReply : public fuzz::BufferReply
{
public:
    ListingReply(const QByteArray &body, const char *type)
        : BufferReply(QUrl(kServer + QStringLiteral("/cgi-bin/kwapictrl")), body)
    {
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(type));
    }
};

void raw_listing(const QByteArray &content)
{
    if (content.isEmpty())
        return;
    static const char *const types[] = {"application/json", "text/html; charset=utf-8", "", "TEXT/HTML"};
    const QByteArray body = content.mid(1);
    {
        ListingReply reply(body, types[uchar(content.at(0)) % 4]);
        QString failure = Raw_download_request::failure_text(&reply);
        if (failure.isEmpty())
            failure = Raw_download_request::json_failure_text(body);
        if (!failure.isEmpty())
            return;
    }
    const QString folder = fuzz::scratch() + QStringLiteral("/export");
    QDir().mkpath(folder);
    JSONparser parser;
    const QJsonObject reply = parser.parse(QString::fromUtf8(body));
    Raw_video_files listing;
    parser.parse_raw_download_response(reply, &listing);
    parser.get_files(reply, &listing);
    const QHash<QString, QString> days = listing.get_days();
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        check_request(Raw_download_request::day_list_path(), Raw_download_request::file_list_params(it.key()),
                      QStringLiteral("dataday"), it.key());
        const QString day_folder = SafePath::inside(folder, it.key());
        if (!day_folder.isEmpty() && !below(day_folder, folder))
            fuzz::fail("day folder outside", it.key() + QStringLiteral(" -> ") + day_folder);
        (void)Raw_download_files::size_text(it.value().toLongLong());
    }
    for (const QString &entry : listing.get_files()) {
        check_request(Raw_download_request::file_path(), Raw_download_request::file_params(entry),
                      QStringLiteral("idfile"), QStringLiteral("evideorec/") + entry);
        const QString local = Raw_download_files::local_path_of(folder + QLatin1Char('/'), entry);
        if (!local.isEmpty() && !below(local, folder))
            fuzz::fail("file outside the export folder", entry + QStringLiteral(" -> ") + local);
        for (const QString &level : local.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (level.toUtf8().size() > 255)
                fuzz::fail("name longer than a file system takes", level);
    }
}

void job_listing(const QByteArray &body)
{
    const QString job = fuzz::scratch() + QStringLiteral("/job");
    QDir().mkpath(job);
    const ServerOrigin origin{QUrl(kServer)};
    JSONparser parser;
    const QJsonObject reply = parser.parse(QString::fromUtf8(body));
    (void)parser.get_kwdownload_nbfiles(reply);
    (void)ArchiveContext::dvd_capacity(parser.get_kwdownload_datasize(reply));
    QList<DownloadFileEntry> listed = parser.parse_kwdownload_tar_files(reply);
    listed += parser.parse_kwdownload_files(reply);
    int part = 0;
    for (const DownloadFileEntry &entry : listed) {
        const QString name = SafePath::component(entry.file_name());
        const QUrl source = origin.resolved(entry.file_url());
        if (source.isValid() && !origin.contains(source))
            fuzz::fail("file fetched from another server", entry.file_url() + QStringLiteral(" -> ") + source.toString());
        if (name.isEmpty())
            continue;
        if (name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String("."))
            fuzz::fail("file name is not one plain name", entry.file_name() + QStringLiteral(" -> ") + name);
        if (name.toUtf8().size() > 255)
            fuzz::fail("file name longer than a file system takes", name);
        QString day;
        QString time;
        if (!ArchiveLayout::day_and_time(name, &day, &time))
            continue;
        QString path = ArchiveLayout::place(job, part++ % 3, day, time, name);
        if (path.contains(QLatin1String(".kwtar")))
            path = ArchiveLayout::register_path(path);
        if (!below(path, job))
            fuzz::fail("file laid out outside the job folder", name + QStringLiteral(" -> ") + path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 2);
    if (in.empty)
        return 0;
    if (in.kind == 0)
        raw_listing(in.content);
    else
        job_listing(in.content);
    fuzz::settle();
    return 0;
}
