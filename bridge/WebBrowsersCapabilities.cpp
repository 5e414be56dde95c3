/*
 * Turns text arguments from a page into tab and browser openings, downloads and video exports.
 * Downloads and exports follow one path: ask the user where to save, confine page-supplied names
 * to the chosen folder, then hand a job to the application's download manager with this object as
 * the last argument. The server address comes from the current web view through current_session(),
 * and archive and raw-video requests are built from it by request_url(). Cancelling a dialog ends
 * the operation before the manager is called.
 */
#include "bridge/WebBrowsersCapabilities.h"

#include "app/BrowserApplication.h"
#include "app/DownloadFolder.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/SafePath.h"
#include "app/ServerOrigin.h"
#include "bridge/JsInterface.h"
#include "bridge/OptionFileDialog.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "downloads/DownloadManager.h"
#include "export/VideoFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

namespace {

const QString kPrefix = QStringLiteral("[INFO] WebBrowsersCapabilities :: ");

// mkpath creates missing parent folders and accepts a folder that already exists, so repeating a
// download into the same place works. The absolute path is returned so that the result no longer
// depends on the working directory.
QString make_folder(const QString &path)
{
    QDir().mkpath(path);
    return QDir(path).absolutePath();
}

} // namespace

WebBrowsersCapabilities::WebBrowsersCapabilities(QWidget *parent) : QWidget(parent) {}

// Reads the server and session from the web view that is current at the moment of the call.
// Application, window and view are each tested for null in turn; if one is absent, both fields
// stay empty and callers detect that through an invalid URL or an empty scheme.
WebBrowsersCapabilities::Session WebBrowsersCapabilities::current_session()
{
    Session session;
    MainWindow *window = BrowserApplication::instance() ? BrowserApplication::instance()->mainWindow() : nullptr;
    WebView *view = window ? window->current_web_view() : nullptr;
    if (!view)
        return session;
    session.base = view->get_server_proto() + QStringLiteral("://") + view->get_server_address() + QLatin1Char(':')
                   + view->get_server_port();
    session.id = view->get_session_id();
    return session;
}

// Item names are written as they stand and only the values are encoded, so names must be plain
// literals. A pair of "camid" and "3&4" becomes "camid=3%264", still a single item.
QUrl WebBrowsersCapabilities::request_url(const Session &session, const QList<QPair<QString, QString>> &items)
{
    QUrl url = ServerOrigin::fromText(session.base).resolved(QStringLiteral("/cgi-bin/kwapictrl"));
    if (!url.isValid())
        return QUrl();
    // Values from the page are data: each is percent-encoded whole, so none
    // can add or replace an item of the request.
    QStringList query;
    for (const auto &item : items)
        query << item.first + QLatin1Char('=') + JsInterface::percent_encode(item.second);
    // The text is already percent-encoded. StrictMode takes it as given, where the tolerant mode
    // would try to repair what it considers mistakes.
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

// ---- tabs and browsers ------------------------------------------------------------

void WebBrowsersCapabilities::open_tab(QString url)
{
    ::log(kPrefix + "open_tab :: " + LogRedaction::redact_url(url));
    emit open_new_tab(url);
}

void WebBrowsersCapabilities::open_browser(QString id, QString url)
{
    // Parsed before the id is looked at, so the web address check covers both ways of opening
    // below.
    const QUrl address(url, QUrl::TolerantMode);
    if (!ServerOrigin::isWebAddress(address)) {
        ::log("[ERROR] WebBrowsersCapabilities :: open_browser :: not a web address, not opened :: "
              + LogRedaction::redact_url(url));
        return;
    }
    // The id is searched, not compared, and "default" is tested first: an id of
    // "default;iexplorer" goes to the desktop's browser.
    if (id.contains(QLatin1String("default"))) {
        QDesktopServices::openUrl(address);
        return;
    }
    if (id.contains(QLatin1String("iexplorer")) && !iexplorerPath.isEmpty())
        QProcess::startDetached(iexplorerPath, {url});
}

// Returns names separated by semicolons, the same words open_browser() searches for in its id. In
// kiosk mode the list is empty, so no browser is offered.
QString WebBrowsersCapabilities::get_browsers_list()
{
    ::log(kPrefix + "get_browsers_list");
    if (Http_singleton::instance()->get_kiosk())
        return QString();
    // The other browser is found through another platform's registry: this
    // system has none, so only the desktop's default browser is offered.
    iexplorerPath.clear();
    ::log(kPrefix + "defaultLocation :: " + iexplorerPath);
    return iexplorerPath.isEmpty() ? QStringLiteral("default") : QStringLiteral("default;iexplorer");
}

// ---- downloads --------------------------------------------------------------------

void WebBrowsersCapabilities::kwdownload(QString type, QString p1, QString p2, QString p3, QString p4, QString p5,
                                         QString p6, QString p7)
{
    ::log(kPrefix + "kwdownload :: " + type);
    // The meaning of p1 to p7 depends on the type. An archive uses p1 as its id; raw video uses
    // camera, date, start, end, no-alarms flag, sub-folder and activity flag; a data file uses p1
    // as proposed name and p2 as its uri. The tests run in order and the first match wins; a type
    // matching none is only logged.
    if (type.contains(QLatin1String("kwarchive")))
        download_archive_kind(p1);
    else if (type.contains(QLatin1String("kwrawvideo")))
        download_raw_video(p1, p2, p3, p4, p5, p6, p7);
    else if (type.contains(QLatin1String("kwdata")))
        download_server_file(p1, p2);
}

void WebBrowsersCapabilities::kwdownload_rawvideo() {}

// Runs in a fixed order: folder choice, name check, folder creation, request, hand-over. The
// archive id serves twice, as the folder name on disk and as the archive_id item of the request.
void WebBrowsersCapabilities::download_archive_kind(const QString &archiveId)
{
    ::log(kPrefix + "kwdownload :: kwarchive :: dirPath + " + DownloadFolder::path());
    ExportWithOptionsDialog::Selection selection;
    // The dialog fills selection, of which only the folder is used here. Leaving it without a
    // selection returns before anything is created on disk.
    if (!ExportWithOptionsDialog::exec_and_get_selection(this, selection, optionsLoader))
        return;
    ::log(kPrefix + "kwdownload :: kwarchive :: m_directory + " + selection.folder);
    // The archive id names the folder the archive is laid out in: one plain
    // name inside the chosen folder.
    const QString target = SafePath::inside(selection.folder, archiveId);
    // This test must come before make_folder(): for an empty text QDir stands for the working
    // directory, and the archive would be sent there.
    if (target.isEmpty()) {
        ::log("[ERROR] WebBrowsersCapabilities :: kwdownload :: kwarchive :: directory null or empty");
        return;
    }
    const QString folder = make_folder(target);
    ::log(kPrefix + "kwdownload :: kwarchive :: dirPath + " + folder);
    // Taken after the dialog has closed, because the current view may change while it is open. One
    // copy supplies both the key and the base, so the two belong to the same view.
    const Session session = current_session();
    const QUrl url = request_url(session, {{QStringLiteral("key"), session.id},
                                           {QStringLiteral("kwctrl"), QStringLiteral("kwdownload")},
                                           {QStringLiteral("data_type"), QStringLiteral("kwarchive")},
                                           {QStringLiteral("archive_id"), archiveId}});
    if (!url.isValid()) {
        ::log("[ERROR] WebBrowsersCapabilities :: kwdownload :: kwarchive :: no server session");
        return;
    }
    // FullyEncoded keeps the values encoded in the text; a prettier form could decode some of
    // them. The false, empty and false arguments stand where download_raw_video() passes its disc,
    // disc format and software choices, which an archive does not have.
    BrowserApplication::downloadManager()->download_archive(session.base, url.toString(QUrl::FullyEncoded), folder,
                                                            false, QString(), false, this);
}

void WebBrowsersCapabilities::download_raw_video(const QString &camera, const QString &date, const QString &start,
                                                 const QString &end, const QString &noAlarms,
                                                 const QString &subFolder, const QString &onlyActivity)
{
    // Only the starting point of the dialog; the files go to the folder the user picks there.
    const QString folder = DownloadFolder::path();
    ::log(kPrefix + "kwdownload :: kwrawvideo :: dirPath + " + folder);
    OptionFileDialog dialog(nullptr, false);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(folder);
    // The order of the tests matters: first() may only be called on a list that has an entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()
        || dialog.selectedFiles().first().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().first();
    // The page's sub-folder is one plain name inside the chosen folder.
    QString target = chosen;
    // Without a sub-folder the chosen folder itself is the target. A refused name stops the
    // download instead of falling back to the chosen folder.
    if (!subFolder.isEmpty()) {
        target = SafePath::inside(chosen, subFolder);
        if (target.isEmpty()) {
            ::log("[ERROR] WebBrowsersCapabilities :: kwdownload :: kwrawvideo :: sub-folder refused :: " + subFolder);
            return;
        }
    }
    target = make_folder(target);
    const Session session = current_session();
    // The sub-folder is left out of the request since it matters only on disk. The activity flag
    // is optional in kwdownload(), so an empty one is sent as "0"; the no-alarms text is sent
    // unchanged, even when empty.
    const QUrl url = request_url(session, {{QStringLiteral("key"), session.id},
                                           {QStringLiteral("kwctrl"), QStringLiteral("kwdownload")},
                                           {QStringLiteral("data_type"), QStringLiteral("kwrawvideo")},
                                           {QStringLiteral("camid"), camera},
                                           {QStringLiteral("date"), date},
                                           {QStringLiteral("starttime"), start},
                                           {QStringLiteral("endtime"), end},
                                           {QStringLiteral("noalarms"), noAlarms},
                                           {QStringLiteral("onlyonvideoactivity"),
                                            onlyActivity.isEmpty() ? QStringLiteral("0") : onlyActivity}});
    if (!url.isValid()) {
        ::log("[ERROR] WebBrowsersCapabilities :: kwdownload :: kwrawvideo :: no server session");
        return;
    }
    // The option widgets are read after exec() while the dialog is still in scope, so the choices
    // are those the user left. Each pointer may be null, which counts as unticked or as an empty
    // format. The format text is passed on even when the disc box is unticked.
    const QCheckBox *dvd = dialog.dvd_box();
    const QComboBox *dvdFormat = dialog.dvd_format_box();
    const QCheckBox *software = dialog.software_box();
    BrowserApplication::downloadManager()->download_archive(
        session.base, url.toString(QUrl::FullyEncoded), target, dvd && dvd->isChecked(),
        dvdFormat ? dvdFormat->currentText() : QString(), software && software->isChecked(), this);
}

// The folder and the cleaned name are joined as they stand, so DownloadFolder::path() has to end
// with a separator. The user's final path decides where the file goes; the page's original name
// travels along as a separate argument.
void WebBrowsersCapabilities::download_server_file(const QString &defaultName, const QString &uri)
{
    // The page proposes a name; it can only name a file in the folder shown.
    const QString path =
        QFileDialog::getSaveFileName(nullptr, tr("Save File"), DownloadFolder::path() + SafePath::component(defaultName));
    // getSaveFileName() returns an empty text when the user cancels.
    if (path.isEmpty())
        return;
    BrowserApplication::downloadManager()->download_kwdata(current_session().base, uri, path, defaultName, this);
}

// ---- video export -----------------------------------------------------------------

QString WebBrowsersCapabilities::random_string()
{
    return JsInterface::random_name();
}

// Accepts only "video_export", with its parameters as a JSON object in base64. False means another
// type, an incomplete request or an unusable format or file name. True means the request got as
// far as the save dialog, even if the user then cancelled.
bool WebBrowsersCapabilities::kwjsapi(QString type, QString params64)
{
    // Text that is not valid JSON, or not an object, gives an empty object; the required fields
    // are then missing and the call returns false further down.
    const QJsonObject params =
        QJsonDocument::fromJson(QByteArray::fromBase64(params64.toLatin1())).object();
    if (type != QLatin1String("video_export"))
        return false;
    const QString prefix = kPrefix + "kwjsapi :: type    :: ";
    ::log(prefix + type);
    // The session id is removed from a copy made for the log; params keeps it for the export.
    QJsonObject shown = params;
    shown.remove(QStringLiteral("session_id"));
    ::log(prefix + LogRedaction::redact_json_text(shown));

    const Session session = current_session();
    const QUrl base(session.base);
    ::log(kPrefix + "kwjsapi :: url scheme " + base.scheme());
    ::log(kPrefix + "kwjsapi :: url port   " + QString::number(base.port()));
    ::log(kPrefix + "kwjsapi :: url host   " + base.host());
    const QString scheme = base.scheme();
    const QString host = base.host();
    // QUrl reports -1 when no port is written. That becomes an empty text, which the check below
    // refuses.
    const QString port = base.port() < 0 ? QString() : QString::number(base.port());

    const auto text = [&params](const char *key) { return params.value(QLatin1String(key)).toString(); };
    // A missing field, or one that is not a JSON number, becomes -1. A cam_id sent as the text "3"
    // is therefore refused, while the number 0 is accepted.
    const auto number = [&params](const char *key) { return params.value(QLatin1String(key)).toInt(-1); };
    const QString sessionId = text("session_id");
    const QString startTime = text("start_time");
    const QString name = text("name");
    const QString videoFormat = text("video_format");
    const QString streamId = text("video_stream_id");
    const QString camName = text("cam_name");
    const int camId = number("cam_id");
    const int preExport = number("pre_export");
    const int timeOverlay = number("time_overlay");
    const int exportTime = number("export_time");
    // The camera name is the one field not required, so it may reach the export empty. The session
    // id tested here is the page's own, not the one from current_session().
    if (scheme.isEmpty() || host.isEmpty() || port.isEmpty() || sessionId.isEmpty() || startTime.isEmpty()
        || name.isEmpty() || videoFormat.isEmpty() || streamId.isEmpty() || camId < 0 || preExport < 0
        || timeOverlay < 0 || exportTime < 0)
        return false;

    // Both names derive from the one format text, and both must be known: the codec goes into the
    // file name and the job, the container becomes the file extension.
    const QString codec = VideoFormat::codec_name(videoFormat);
    const QString container = VideoFormat::container_name(videoFormat);
    if (codec.isEmpty() || container.isEmpty()) {
        ::log(kPrefix + "kwjsapi :: video format not valid");
        return false;
    }
    // Names from the page become one plain file name in the folder shown.
    const QString fileName = SafePath::component(name + QStringLiteral("_CAM") + QString::number(camId)
                                                 + QLatin1Char('_') + startTime + QLatin1Char('_')
                                                 + random_string().toUpper() + QLatin1Char('_') + codec.toUpper()
                                                 + QLatin1Char('.') + container);
    // With name "Gate", camera 3, start "0800", random part "ab12", codec "x" and container "y",
    // the text given to SafePath is "Gate_CAM3_0800_AB12_X.y". The random part keeps two exports
    // of the same camera and time from proposing the same name.
    if (fileName.isEmpty())
        return false;
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Choix du répertoire d'enregistrement"), DownloadFolder::path() + fileName);
    if (!path.isEmpty())
        BrowserApplication::downloadManager()->download_encode_data(scheme, host, port, sessionId, startTime, path,
                                                                    codec, streamId, camName, camId, preExport,
                                                                    timeOverlay, exportTime, QString(), QString(),
                                                                    QString(), QString(), true, this);
    return true;
}
