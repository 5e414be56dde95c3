// Archive and raw-video jobs of the download manager: the server lists the
// files of a selection, the manager lays them out on disk and hands the job
// to the downloads panel.

#include "downloads/ArchiveContext.h"
#include "downloads/DownloadManager.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/SafePath.h"
#include "app/ServerOrigin.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/KWDownload_log.h"
#include "settings/NetworkRavevuManager.h"
#include "update/DownloadBinary.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTime>
#include <QUuid>

namespace {

// Logged with the reply's handling, after the job's request has ended.
const QString kLog = QStringLiteral("[INFO] DownloadManager :: archive reply :: ");

// A server that accepts and never answers would leave the job with no row
// and no word: the listing, a short JSON text, gets this long between bytes.
constexpr int kListingTimeoutMs = 10000;

// Shows one warning and returns once the user has closed it. exec() runs an event loop of its own
// meanwhile, so other events, even the closing of the window the job was asked from, are handled
// before the caller goes on.
void error_box(const QString &informative)
{
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("Erreur"), QMessageBox::NoButton, nullptr);
    box.setInformativeText(informative);
    box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box.exec();
}

// The server's own error answer, when the listing is one: its message.
QString server_error(const QJsonObject &reply)
{
    const QString code = JSONparser::read_text(reply, QStringLiteral("kwreturncode"));
    const QString err = JSONparser::read_text(reply, QStringLiteral("kwerrcode"));
    const QString message = JSONparser::read_text(reply, QStringLiteral("kwerrmesg"));
    // The answer is an error when the return code is set without "OK" in it, or when an error code
    // or message comes along, whatever the return code says: "OK" with a kwerrcode of 12 still
    // fails. A listing with none of the three fields passes.
    const bool failed = (!code.isEmpty() && !code.contains(QLatin1String("OK"))) || !err.isEmpty() || !message.isEmpty();
    if (!failed)
        return QString();
    log(QStringLiteral("[ERROR] DownloadManager :: archive reply :: kwreturncode=%1 kwerrcode=%2 kwerrmesg=%3")
            .arg(code, err, message));
    // At least one of the three is set here, so a failure never returns an empty text, which the
    // caller takes for no error. With a code "KO" alone, "KO" is what the user reads.
    return message.isEmpty() ? (err.isEmpty() ? code : err) : message;
}

// File objects of the listing that carry an error instead of a file.
QStringList listing_errors(const QJsonObject &reply)
{
    QStringList errors;
    // Both lists are read, although the job is built from the plain file list only when the tar
    // list gives nothing: an entry in error is reported whichever list holds it.
    for (const char *key : {"kwdownload_tar_files", "kwdownload_files"}) {
        for (const QJsonValue &value : reply.value(QLatin1String(key)).toArray()) {
            const QJsonObject file = value.toObject();
            QString message = JSONparser::read_text(file, QStringLiteral("kwerrmesg"));
            if (message.isEmpty())
                message = JSONparser::read_text(file, QStringLiteral("error"));
            // toObject() gives an empty object for an entry that is not one, so its texts are
            // empty too; this test keeps it from passing for an entry without error.
            if (message.isEmpty() && !value.isObject())
                message = QStringLiteral("entrée illisible");
            if (message.isEmpty())
                continue;
            const QString id = JSONparser::read_text(file, QStringLiteral("file_id"));
            errors.append(id.isEmpty() ? message : id + QStringLiteral(" : ") + message);
        }
    }
    return errors;
}

} // namespace

// Capacity of the disc type named in the text, in the unit of the listing's total size, with which
// it is compared as it stands. An unknown type gives -1, and json_archive_finished then does not
// split the job.
int ArchiveContext::dvd_capacity(const QString &text)
{
    if (text.contains(QLatin1String("DVD-5")))
        return 4928307;
    if (text.contains(QLatin1String("DVD-9")))
        return 8912896;
    if (text.contains(QLatin1String("DVD-10")))
        return 9856614;
    if (text.contains(QLatin1String("DVD-18")))
        return 17825792;
    return -1;
}

// Reads the day and minute folders out of a file name. It returns false only for a name without
// "_", which the caller leaves out of the job. A name with "_" but no readable date returns true
// with day empty, and place() then adds neither a day nor a time level.
bool ArchiveLayout::day_and_time(const QString &file_name, QString *day, QString *time)
{
    day->clear();
    time->clear();
    if (!file_name.contains(QLatin1Char('_')))
        return false;
    QString rest = file_name;
    // Longer endings go before the shorter ones they contain: with ".jpg" taken off first,
    // "-thumb.jpg" would leave "-thumb" on the time and make it unreadable, and ".kwaudio" before
    // ".kwaudioseek" would leave "seek".
    for (const char *suffix : {"-thumb.jpg", "_preview.jpg", "_videopreview.jpg", ".jpeg", ".jpg", ".kwvideo",
                               ".kwseek", ".kwnfo", ".kwtag", ".kwsmart", ".kwaudioseek", ".kwaudio", ".kwtar"})
        rest.remove(QLatin1String(suffix));
    const QStringList parts = rest.split(QLatin1Char('_'));
    const auto is_date = [](const QString &t) { return QDate::fromString(t, QStringLiteral("yyyyMMdd")).isValid(); };
    const auto is_time = [](const QString &t) { return QTime::fromString(t, QStringLiteral("HHmmss")).isValid(); };
    QString day_text;
    QString time_text;
    // Four parts hold day and time last: a_b_20240131_142537 gives 20240131 and 142537. Three
    // parts have them first or last, two are either day and time or a name and a day; the test on
    // the first two parts decides. Five parts or more are read like two.
    if (parts.size() == 4) {
        day_text = parts.at(2);
        time_text = parts.at(3);
    } else if (parts.size() == 3) {
        if (is_date(parts.at(0)) && is_time(parts.at(1))) {
            day_text = parts.at(0);
            time_text = parts.at(1);
        } else {
            day_text = parts.at(1);
            time_text = parts.at(2);
        }
    } else if (parts.size() >= 2) {
        if (is_date(parts.at(0)) && is_time(parts.at(1))) {
            day_text = parts.at(0);
            time_text = parts.at(1);
        } else {
            day_text = parts.at(1);
        }
    }
    // A single part left (its only "_" belonged to a suffix): the job's folder.
    const QDate date = QDate::fromString(day_text, QStringLiteral("yyyyMMdd"));
    if (!day_text.isEmpty() && date.isValid())
        *day = date.toString(QStringLiteral("yyyy-MM-dd"));
    const QTime clock = QTime::fromString(time_text, QStringLiteral("HHmmss"));
    // Seconds are dropped so that files of the same minute share a folder: 142537 and 142502 both
    // become 142500.
    if (!time_text.isEmpty() && clock.isValid())
        *time = QTime(clock.hour(), clock.minute(), 0).toString(QStringLiteral("HHmmss"));
    return true;
}

// Returns job_folder/part/day/time/file_name and makes the levels not there yet. Part 0 means no
// part level, and a time without a day is left out. Part 2, day 2024-01-31 and time 142500 give
// job_folder/2/2024-01-31/142500/file_name. mkdir() makes a single level, so job_folder has to
// exist already and the levels are made from the outside in.
QString ArchiveLayout::place(const QString &job_folder, int part, const QString &day, const QString &time,
                             const QString &file_name)
{
    QString folder = job_folder;
    QStringList levels;
    if (part > 0)
        levels << QString::number(part);
    if (!day.isEmpty())
        levels << day;
    if (!day.isEmpty() && !time.isEmpty())
        levels << time;
    for (const QString &level : levels) {
        folder += QLatin1Char('/') + level;
        if (!QDir(folder).exists())
            QDir().mkdir(folder);
    }
    return folder + QLatin1Char('/') + file_name;
}

// The path an archive is downloaded to: four hex digits of a random UUID go before the last
// extension, so day.kwtar may become day_3fa9.kwtar, and the same archive laid out twice gets two
// paths unless the digits happen to match. completeBaseName() keeps inner dots: a.b.kwtar becomes
// a.b_3fa9.kwtar.
QString ArchiveLayout::register_path(const QString &path)
{
    const QFileInfo info(path);
    // The four values go through one arg() call, which replaces them in a single pass: a "%2"
    // inside a folder name stays as it is.
    return QStringLiteral("%1/%2_%3.%4")
        .arg(info.path(), info.completeBaseName(), QUuid::createUuid().toString(QUuid::WithoutBraces).left(4),
             info.suffix());
}

void DownloadManager::download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                                       bool is_dvd_format, const QString &dvd_size, bool is_download_binary,
                                       QObject *origin)
{
    download_archive(server_url, url, archive_name, is_dvd_format, dvd_size, is_download_binary, {}, {}, origin);
}

void DownloadManager::download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                                       bool is_dvd_format, const QString &dvd_size, bool is_download_binary,
                                       const QHash<QString, QString> &download_binary_list,
                                       const QHash<QString, QString> &download_binary_digests, QObject *origin)
{
    log("[INFO] DownloadManager :: download archive :: " + server_url);
    log("[INFO] DownloadManager :: download archive :: " + DownloadItem_Presentation::url_for_log(url));
    log(QStringLiteral("[INFO] DownloadManager :: download_archive :: DVD format   :: ") + (is_dvd_format ? "1" : "0"));
    log(QStringLiteral("[INFO] DownloadManager :: download_archive :: binary       :: ")
        + (is_download_binary ? "1" : "0"));
    // What the reply's handler needs travels with the reply, not in members of the manager, so
    // several listings can be awaited at once without mixing their jobs.
    ArchiveContext context;
    context.is_download_binary = is_download_binary;
    context.is_dvd_format = is_dvd_format;
    context.download_binary_list = download_binary_list;
    context.download_binary_digests = download_binary_digests;
    context.archive_name = archive_name;
    context.server_url = server_url;
    context.dvd_size = ArchiveContext::dvd_capacity(dvd_size);
    context.origin = origin;
    // The window is looked up now, while origin exists; later it stands in for an origin that has
    // closed. has_origin tells a job asked without an origin, which goes on, from one whose origin
    // has gone since.
    context.window = BrowserApplication::windowOf(origin);
    context.has_origin = origin != nullptr;

    // The listing is only ever asked of the job's own server.
    const QUrl listing(url, QUrl::TolerantMode);
    if (!ServerOrigin(QUrl(server_url)).contains(listing)) {
        log("[ERROR] DownloadManager :: download archive :: listing not on the server :: "
            + DownloadItem_Presentation::url_for_log(url));
        return;
    }
    QNetworkRequest request(listing);
    request.setTransferTimeout(kListingTimeoutMs);
    QNetworkReply *reply = network()->get(request);
    reply->setProperty("archive_ctx", QVariant::fromValue(context));
    // Connected ahead of the handler, yet the handler can still read the reply: deleteLater() only
    // posts the deletion, which waits for the return to the event loop.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::json_archive_finished);
}

void DownloadManager::json_archive_finished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    const QVariant stored = reply->property("archive_ctx");
    const ArchiveContext defaults;
    ArchiveContext context = stored.canConvert<ArchiveContext>() ? stored.value<ArchiveContext>() : defaults;
    // An origin that closed while its window stayed does not end the job: the row goes to that
    // window.
    if (context.has_origin && !context.origin && !context.window) {
        log("[WARN] DownloadManager :: archive reply :: the page or window the job was asked from has closed :: not started");
        return;
    }

    // A failed request or an error page is a failure, never an empty job.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 400) {
        // The transfer time-out ends the request as cancelled: said as what it is.
        const bool silent = reply->error() == QNetworkReply::OperationCanceledError
            || reply->error() == QNetworkReply::TimeoutError;
        const QString text = status >= 400 ? QStringLiteral("HTTP %1").arg(status)
            : silent ? QStringLiteral("le serveur n'a pas répondu en %1 s").arg(kListingTimeoutMs / 1000)
                     : reply->errorString();
        log("[ERROR] DownloadManager :: archive reply :: request failed :: " + LogRedaction::redact_text(text));
        error_box(QStringLiteral("Echec de récupération des données : ") + (status >= 400 || silent ? text : LogRedaction::shown_network_error(reply)));
        return;
    }
    QJsonParseError parse_error{};
    JSONparser parser;
    const QJsonObject object = parser.parse(QString::fromUtf8(body), &parse_error);
    // An empty object is refused like unreadable text, since it lists nothing.
    if (object.isEmpty()) {
        log("[ERROR] DownloadManager :: archive reply :: failed to parse json data " + parse_error.errorString());
        error_box(QStringLiteral("Echec de récupération des données : ") + parse_error.errorString());
        return;
    }
    const QString refused = server_error(object);
    if (!refused.isEmpty()) {
        error_box(QStringLiteral("Echec de récupération des données : ") + refused);
        return;
    }

    const QString nb_files = parser.get_kwdownload_nbfiles(object);
    const QString datasize = parser.get_kwdownload_datasize(object);
    log(kLog + "nb_files " + nb_files);
    log(kLog + "datasize " + datasize + "Ko");
    if (datasize.isEmpty()) {
        log("[WARN] DownloadManager :: archive reply :: total size not set, cannot split in DVD size");
    } else {
        const qint64 total = datasize.toLongLong();
        log(kLog + "full_data_size_ko " + QString::number(total) + "Kb");
        log(kLog + "DVD size " + QString::number(context.dvd_size));
        // Splitting needs a known capacity below the total: 4928307 splits a total of 6000000 but
        // not one of 4928307. A total that is not a number reads as 0 and leaves the job whole.
        if (context.is_dvd_format && context.dvd_size > 0 && context.dvd_size < total) {
            log(kLog + "DVD " + QString::number(context.dvd_size));
            context.split_in_dvd = true;
        }
    }

    QList<DownloadFileEntry> listed = parser.parse_kwdownload_tar_files(object);
    const bool from_tar = !listed.isEmpty();
    if (!from_tar)
        listed = parser.parse_kwdownload_files(object);
    log(kLog + "kwdownload_file_list count " + QString::number(listed.size()));
    log(kLog + "Creating display for each download");
    // An archive goes to the multi-file row even when it is alone, because that row has the steps
    // to extract it. The choice rests on the listing, not on the player package: one plain file
    // with a package gives two single rows.
    const bool multi = listed.size() > 1 || from_tar;

    const ServerOrigin origin(QUrl(context.server_url));
    QList<DownloadFileEntry> files;
    QList<Presentation_Interface *> rows;
    QStringList problems = listing_errors(object);
    const auto add_single = [&](const DownloadFileEntry &entry) {
        KWDownload_log::add(entry.file_name(), entry.file_size(), entry.file_url(), entry.absolute_path());
        auto *row = new DownloadItem_Presentation(network(), entry.file_url(), false, this, entry.absolute_path(),
                                                  entry.file_size());
        row->setType(QStringLiteral("single"));
        rows.append(row);
    };

    int part = 1;
    double running = 0;
    for (const DownloadFileEntry &listed_entry : listed) {
        // Names and paths come from the server: one plain name in the job's
        // folder, fetched from the job's own server only.
        const QString name = SafePath::component(listed_entry.file_name());
        const QUrl source = origin.resolved(listed_entry.file_url());
        // A refused entry is kept for the box shown at the end, and the other files are still laid
        // out.
        if (name.isEmpty() || !source.isValid()) {
            log("[ERROR] DownloadManager :: archive reply :: file refused :: " + listed_entry.file_name());
            problems.append(listed_entry.file_name() + QStringLiteral(" : fichier refusé"));
            continue;
        }
        QString day;
        QString time;
        if (!ArchiveLayout::day_and_time(name, &day, &time))
            continue;
        QString path;
        if (context.split_in_dvd) {
            bool ok = false;
            double size = listed_entry.file_size().toDouble(&ok);
            if (!ok)
                size = 0;
            // A file that would reach the capacity opens the next part. With a capacity of
            // 4928307, a count of 4900000 and a file of 30000 make 4930000: part goes up by one
            // and the count restarts at 0, then takes the 30000 below. Files stay in the order of
            // the listing, so space left in an earlier part is not used later. An unreadable size
            // counts as 0.
            if (running + size >= context.dvd_size) {
                ++part;
                running = 0;
            }
            path = ArchiveLayout::place(context.archive_name, part, day, time, name);
        } else {
            path = ArchiveLayout::place(context.archive_name, 0, day, time, name);
        }
        if (!listed_entry.file_size().isEmpty())
            running += listed_entry.file_size().toDouble();

        DownloadFileEntry entry = listed_entry;
        // The entry carries the cleaned name and the resolved address from here on, not the texts
        // the server sent, because the rows download from the entry.
        entry.set_file_name(name);
        entry.set_file_url(source.toString(QUrl::FullyEncoded));
        entry.set_absolute_path(path);
        entry.set_archive_path(context.archive_name);
        entry.set_date(day);
        if (!time.isEmpty())
            entry.set_time(time);
        if (multi) {
            if (path.contains(QLatin1String(".kwtar"))) {
                // Only the path changes. file_name() stays the cleaned listed name, by which the
                // row recognises an archive.
                entry.set_absolute_path(ArchiveLayout::register_path(path));
                log(kLog + "kwdownload file :: set register path :: " + entry.absolute_path());
            }
            files.append(entry);
        } else {
            add_single(entry);
        }
    }

    // The player package, given by the caller or looked up on the store.
    const auto add_package = [&](const QString &folder, const QString &name, const QString &url, const QString &sha) {
        log(kLog + "directory for binary download : " + folder);
        log(kLog + "binary url : " + LogRedaction::redact_url(url));
        DownloadFileEntry entry;
        entry.set_file_name(name);
        entry.set_file_size(QStringLiteral("100"));
        entry.set_file_url(url);
        entry.set_absolute_path(folder + QLatin1Char('/') + name);
        entry.set_archive_path(context.archive_name);
        // The multi-file row compares a digest given here with that of the bytes received and
        // fails the file when they differ; an empty one is not compared.
        entry.set_sha256(sha);
        if (multi)
            files.append(entry);
        else
            add_single(entry);
    };
    // A list given by the caller takes the place of the lookup: the store is asked only when that
    // list is empty.
    if (!context.download_binary_list.isEmpty()) {
        for (auto it = context.download_binary_list.cbegin(); it != context.download_binary_list.cend(); ++it) {
            const QString name = SafePath::component(QFileInfo(it.key()).fileName());
            const QUrl url(it.value());
            const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
            // place() makes folders below the job's folder but not that folder itself, so it is
            // tested before an entry is added. A refused package is logged and the next one is
            // tried.
            if (QDir(context.archive_name).exists() && web && !name.isEmpty())
                add_package(context.archive_name, name, it.value(), context.download_binary_digests.value(it.key()));
            else
                log("[ERROR] DownloadManager :: archive reply :: binary url or filename empty");
        }
    } else if (context.is_download_binary) {
        DownloadBinary binary(Http_singleton::instance()->get_version(), QStringLiteral("KWPLAYER"), nullptr, this);
        UpdateAsset asset;
        QString package_url;
        QString package_name;
        QString package_sha;
        const std::optional<QUrl> store = binary.resolveStoreDownloadUrl(context.server_url + "/cgi-bin/diviv", &asset);
        if (store && !store->toString().isEmpty()) {
            log(kLog + "Latest URL " + LogRedaction::redact_url(*store));
            package_url = store->toString();
            package_name = asset.name;
            package_sha = asset.sha256;
        } else {
            // The second lookup runs only when the store gave no address. Name, address and digest
            // then come together from the lookup that answered, so they describe the same package.
            log(kLog + "binary download URL is empty, try normal method");
            QString digest;
            QString channel;
            const std::optional<QUrl> latest = binary.latestDownloadUrl(&digest, &channel, &asset);
            if (!latest) {
                log("[ERROR] DownloadManager :: archive reply :: binary download URL is empty");
            } else {
                log(kLog + "Latest URL " + LogRedaction::redact_url(*latest) + " channel=" + channel + " sha256="
                    + digest + " file=" + asset.name);
                package_url = latest->toString();
                package_name = asset.name;
                package_sha = digest;
            }
        }
        package_name = SafePath::component(QFileInfo(package_name).fileName());
        if (package_name.isEmpty() || package_url.isEmpty()) {
            log("[ERROR] DownloadManager :: archive reply :: binary filename invalid :: " + package_name);
            log("[ERROR] DownloadManager :: archive reply :: binary url invalid :: "
                + LogRedaction::redact_url(package_url));
        } else if (!context.split_in_dvd) {
            if (QDir(context.archive_name).exists())
                add_package(context.archive_name, package_name, package_url, package_sha);
            else
                log("[ERROR] DownloadManager :: archive reply :: binary url empty");
        } else {
            // Each part folder gets its own copy: with part at 3, folders 1, 2 and 3 are tried. A
            // number without a folder is passed over, as 1 can be when the first file alone
            // reached the capacity and went into part 2.
            for (int p = 1; p <= part; ++p) {
                const QString folder = context.archive_name + QLatin1Char('/') + QString::number(p);
                if (QDir(folder).exists())
                    add_package(folder, package_name, package_url, package_sha);
            }
        }
    }

    if (!problems.isEmpty()) {
        log("[ERROR] DownloadManager :: archive reply :: files not available :: "
            + LogRedaction::redact_text(problems.join(QStringLiteral(" ; "))));
        error_box(QStringLiteral("Fichiers indisponibles : ") + problems.join(QStringLiteral("\n")));
    }

    if (multi) {
        log(kLog + "mass files download show details");
        auto *row = new DownloadMultiItems_Presentation(files, context.archive_name);
        row->setType(QStringLiteral("multi"));
        // The total scales the row's progress bar; with a total below 1 the row counts files
        // instead.
        if (!datasize.isEmpty())
            row->set_total_size(datasize.toLongLong());
        emit job_created(row);
        // Origin and window are read here, after the boxes above, since either may have closed
        // while a box was open. The origin comes first, the window found at the start is the
        // fallback.
        show_rows({row}, context.origin ? context.origin.data() : context.window.data());
        return;
    }
    log(kLog + "show download detail");
    show_rows(rows, context.origin ? context.origin.data() : context.window.data());
}
