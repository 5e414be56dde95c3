// The page's archive and raw-video downloads: the user picks a folder (and
// player packages), the client builds the server's listing request and hands
// the job to the download manager.
#include "bridge/JsInterface.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/SafePath.h"
#include "bridge/PlayerPackageLoader.h"
#include "browser/WebView.h"
#include "downloads/DownloadManager.h"
#include "export/ExportWithOptionsDialog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The chosen asker lives in a function-local static, built on first use. Returning a reference
// lets set_download_options_asker assign the same object that ask_download_options later tests and
// calls. While it is empty, the real dialog is used.
JsInterface::DownloadOptionsAsker &asker()
{
    static JsInterface::DownloadOptionsAsker function;
    return function;
}

// The export options dialog: folder, options and the player packages the
// server's store offers.
bool ask_options_dialog(JsInterface *bridge, JsInterface::DownloadChoice *choice)
{
    ExportWithOptionsDialog::Selection selection;
    if (!ExportWithOptionsDialog::exec_and_get_selection(bridge->web_view(), selection,
                                                         PlayerPackageLoader(bridge->server_base())))
        return false;
    choice->folder = selection.folder;
    choice->options = selection.options;
    // The braces below fill PlayerPackage by position, so the order url, name, arch, sha256, os
    // has to follow the struct's declaration. Several of these are plain texts, and two swapped
    // ones would still compile.
    for (const ExportWithOptionsDialog::SelectedDownload &package : selection.downloads)
        choice->packages.append({package.url, package.name, package.arch, package.sha256, package.os});
    return true;
}

// Turns one of the page's extra parameters into query text. Null and undefined values give an
// empty text, which the caller leaves out of the URL, while false gives "0" and is therefore still
// sent.
QString value_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        // Fifteen significant digits keep long whole numbers readable: 20240105220000 stays as it
        // is, where the default six digits would give an exponent form.
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// The whole trimmed text has to be a decimal number: " 12 " gives 12, "12a" fails. A failure still
// writes 0 to *id, so callers must go by the returned bool and not by the number.
bool parse_id(const QString &text, int *id)
{
    bool ok = false;
    *id = text.trimmed().toInt(&ok, 10);
    return ok;
}

} // namespace

// The asker is shared by the whole process, not kept per bridge, so setting it changes the
// question for each JsInterface. Setting an empty function brings the dialog back.
void JsInterface::set_download_options_asker(DownloadOptionsAsker function)
{
    asker() = std::move(function);
}

// Asks for folder, options and packages through the installed asker or the dialog, then spreads
// the choice over the four outputs. When the user cancels it returns false with the outputs
// untouched. The binary flag follows the options alone: chosen packages do not set it.
bool JsInterface::ask_download_options(QString *folder, bool *is_download_binary,
                                       QHash<QString, QString> *packages, QHash<QString, QString> *digests)
{
    DownloadChoice choice;
    const bool accepted = asker() ? asker()(this, &choice) : ask_options_dialog(this, &choice);
    if (!accepted)
        return false;
    for (const PlayerPackage &package : choice.packages) {
        // Package addresses may carry a store token: masked like every URL.
        qDebug().noquote() << "DL:" << LogRedaction::redact_url(package.url) << "name=" << package.name
                           << "arch=" << package.arch << "os=" << package.os << "sha256=" << package.sha256;
        // Both tables are keyed by the package name. If two packages share a name the later one
        // replaces the earlier in both, so an address stays paired with its own digest.
        packages->insert(package.name, package.url.toString());
        digests->insert(package.name, package.sha256);
    }
    *is_download_binary = !choice.options.isEmpty();
    *folder = choice.folder;
    return true;
}

// Asks the user first, so a cancelled dialog ends the job before the message is read. The rest
// gathers cameras, period and target folder, and refuses the job with a log line if one of them is
// missing.
void JsInterface::handle_raw_video_download(const QJsonObject &message, JSONparser &)
{
    QString folder;
    bool binary = false;
    QHash<QString, QString> packages;
    QHash<QString, QString> digests;
    if (!ask_download_options(&folder, &binary, &packages, &digests))
        return;

    // -1 stands for "no single camera", and it is also the result when the item is missing or is
    // not a number. Camera 0 remains usable.
    const int cam_id = message.value(QLatin1String("cam_id")).toInt(-1);
    const int alarms = message.value(QLatin1String("is_alarms_export")).toInt(0);
    const int activity = message.value(QLatin1String("is_only_video_activity")).toInt(0);
    QString date = message.value(QLatin1String("date")).toString();
    const QString start_text = message.value(QLatin1String("datetime_start")).toString();
    const QString end_text = message.value(QLatin1String("datetime_end")).toString();
    const QString destination_dir = message.value(QLatin1String("destination_dir")).toString();
    const QJsonObject extra = message.value(QLatin1String("extra_params")).toObject();

    QList<int> ids;
    // The list comes either as an array or as comma-separated text. [3, "4", "x"] and "3, 4,,x"
    // both give 3 and 4: entries that do not parse are dropped without failing the request.
    const QJsonValue cameras = message.value(QLatin1String("cameras_list"));
    if (cameras.isArray()) {
        for (const QJsonValue &value : cameras.toArray()) {
            int id = 0;
            if (value.isDouble())
                ids.append(value.toInt(0));
            else if (value.isString() && parse_id(value.toString(), &id))
                ids.append(id);
        }
    } else if (cameras.isString()) {
        for (const QString &piece : cameras.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            int id = 0;
            if (parse_id(piece, &id))
                ids.append(id);
        }
    }

    // Both stay empty unless the page gives a start and an end. The check before the URL is built
    // relies on that to refuse a request without a period.
    QString start_time;
    QString end_time;
    bool multi_day = false;
    if (!start_text.isEmpty() && !end_text.isEmpty()) {
        // A stamp that does not fit this pattern gives an invalid date. The day difference is then
        // 0 and formatting yields an empty text, so the request stops at the emptiness check
        // further down.
        const QDateTime start = QDateTime::fromString(start_text, QStringLiteral("yyyyMMddHHmmss"));
        const QDateTime end = QDateTime::fromString(end_text, QStringLiteral("yyyyMMddHHmmss"));
        // Counts calendar days, not elapsed hours. 20240105220000 to 20240105233000 is 0 days and
        // becomes 220000 and 233000 with date 20240105. Up to 20240106010000 is 1 day, though only
        // three hours, so both full stamps are kept.
        if (start.date().daysTo(end.date()) < 1) {
            start_time = start.toString(QStringLiteral("HHmmss"));
            end_time = end.toString(QStringLiteral("HHmmss"));
            // A date sent by the page wins over the one derived from the start stamp.
            if (date.isEmpty())
                date = start.toString(QStringLiteral("yyyyMMdd"));
        } else {
            start_time = start_text;
            end_time = end_text;
            multi_day = true;
        }
    }

    // A camera list takes precedence over cam_id: ids 3 and 4 give "camlist=3,4", and without a
    // list camera 7 gives "camid=7". With neither, the text stays empty and the request is refused
    // below.
    QString camera_part;
    if (!ids.isEmpty()) {
        QStringList texts;
        for (int id : ids)
            texts.append(QString::number(id));
        camera_part = QStringLiteral("camlist=") + texts.join(QLatin1Char(','));
    } else if (cam_id != -1) {
        camera_part = QStringLiteral("camid=") + QString::number(cam_id);
    }

    if (folder.isEmpty()) {
        say("[ERROR] JSInterface :: rawvideo download :: directory null or empty");
        return;
    }
    // The page names a sub-folder: one plain name inside the chosen folder.
    QString target = folder;
    if (!destination_dir.isEmpty()) {
        // An empty result means the name was refused. The job then stops instead of falling back
        // to the chosen folder.
        const QString inside = SafePath::inside(folder, destination_dir);
        if (inside.isEmpty()) {
            say("[ERROR] JSInterface :: rawvideo download :: destination refused :: " + destination_dir);
            return;
        }
        target = inside;
    }
    if (!QDir(target).exists())
        QDir().mkdir(target);
    if (camera_part.isEmpty() || start_time.isEmpty() || end_time.isEmpty()) {
        say("[ERROR] JSInterface :: rawvideo download :: params null or empty");
        return;
    }

    const QString server = server_base();
    QString url = server + QStringLiteral("/cgi-bin/kwapictrl?key=") + percent_encode(session_id())
        + QStringLiteral("&kwctrl=kwdownload&data_type=kwrawvideo&") + camera_part;
    // The server takes a period in two forms: full stamps for several days, or one date with two
    // times. The full stamps are the page's own text and get encoded; the single-day times were
    // formatted above and hold only digits.
    if (multi_day)
        url += QStringLiteral("&datetimestart=") + percent_encode(start_time) + QStringLiteral("&datetimeend=")
            + percent_encode(end_time);
    else
        url += QStringLiteral("&date=") + percent_encode(date) + QStringLiteral("&starttime=") + start_time
            + QStringLiteral("&endtime=") + end_time;
    url += QStringLiteral("&noalarms=") + QString::number(alarms) + QStringLiteral("&onlyonvideoactivity=")
        + QString::number(activity);
    // Extras go last, in the object's key order. Key and value are both encoded, so an "&" or "="
    // inside them cannot start another parameter. Arrays and objects travel as compact JSON.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        const QString value = percent_encode(value_text(it.value()));
        if (!value.isEmpty())
            url += QLatin1Char('&') + percent_encode(it.key()) + QLatin1Char('=') + value;
    }
    say("[INFO] JSInterface :: rawvideo download :: download_archive");
    BrowserApplication::downloadManager()->download_archive(server, url, QFileInfo(target).absoluteFilePath(), false,
                                                           QString(), binary, packages, digests, view);
}

void JsInterface::handle_archive_download(const QJsonObject &message, JSONparser &)
{
    QString folder;
    bool binary = false;
    QHash<QString, QString> packages;
    QHash<QString, QString> digests;
    if (!ask_download_options(&folder, &binary, &packages, &digests))
        return;
    const QString archive_id = message.value(QLatin1String("archive_id")).toString();
    // Both texts are needed before a path is formed: the archive id serves as folder name here and
    // as the archive_id parameter in the URL.
    if (folder.isEmpty() || archive_id.isEmpty()) {
        say("[ERROR] JSInterface :: kwarchive download :: directory null or empty");
        return;
    }
    // The archive id names the job's folder: one plain name in the chosen one.
    const QString target = SafePath::inside(folder, archive_id);
    if (target.isEmpty()) {
        say("[ERROR] JSInterface :: kwarchive download :: archive id refused :: " + archive_id);
        return;
    }
    // mkpath also creates missing parent folders, unlike the single level that mkdir makes.
    if (!QDir(target).exists())
        QDir().mkpath(target);
    // Made absolute so that the job does not depend on the process's working directory.
    const QString absolute = QFileInfo(target).absoluteFilePath();
    say("[INFO] JSInterface :: kwarchive download :: dirPath + " + absolute);
    const QString server = server_base();
    const QString url = server + QStringLiteral("/cgi-bin/kwapictrl?key=") + percent_encode(session_id())
        + QStringLiteral("&kwctrl=kwdownload&data_type=kwarchive&archive_id=") + percent_encode(archive_id);
    BrowserApplication::downloadManager()->download_archive(server, url, absolute, false, QString(), binary, packages,
                                                           digests, view);
}
