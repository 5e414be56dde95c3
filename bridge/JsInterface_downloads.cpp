// The page's downloads: one server file, and a stretch of recording encoded
// into a video file.
#include "bridge/JsInterface.h"

#include "app/BrowserApplication.h"
#include "app/DownloadFolder.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/SafePath.h"
#include "browser/WebView.h"
#include "downloads/DownloadManager.h"
#include "export/VideoFormat.h"

#include <QDir>
#include <QFileDialog>

namespace {

// A text item; null when missing or not a string (an empty string is given).
QString text_or_null(const QJsonObject &message, const char *key)
{
    const QJsonValue v = message.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// The fallback is returned for a missing item, for text such as "7", and for a number that is not
// whole, such as 2.5.
int int_or(const QJsonObject &message, const char *key, int fallback)
{
    const QJsonValue v = message.value(QLatin1String(key));
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

} // namespace

QString JsInterface::download_folder()
{
    return DownloadFolder::path();
}

void JsInterface::handle_kwdata_direct_download(const QJsonObject &message, JSONparser &)
{
    // The folder and the proposed name are joined below without a separator, so the folder's text
    // has to end with one.
    const QString folder = download_folder();
    const QString default_name = text_or_null(message, "default_name");
    const QString download_uri = text_or_null(message, "download_uri");
    say("[INFO] JSInterface :: type :: kwdata_direct_download // default name " + default_name
        + " // download uri : " + download_uri);
    // The page proposes a name; it can only name a file in the folder shown.
    const QString proposed = folder + SafePath::component(default_name);
    const QString path = QFileDialog::getSaveFileName(view, tr("Save File"), proposed);
    // An empty path means the user cancelled the dialog, and nothing is queued.
    if (path.isEmpty())
        return;
    BrowserApplication::downloadManager()->download_kwdata(server_base(), download_uri, path, default_name, view);
}

// Checks the session and the page's parameters before any dialog opens, then settles the file
// name, asks where to save, and hands over the job. Each failed check ends the export with its own
// log line.
void JsInterface::handle_video_export(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: video export");
    const QUrl base(server_base());
    say("[INFO] JSInterface :: video export :: url scheme " + base.scheme());
    say("[INFO] JSInterface :: video export :: url port   " + QString::number(base.port()));
    say("[INFO] JSInterface :: video export :: url host   " + base.host(QUrl::FullyDecoded));
    const QString scheme = base.scheme();
    const QString host = base.host(QUrl::FullyDecoded);
    // port() gives -1 when the URL names no port. It is kept as a null text, so the check below
    // refuses the export instead of passing "-1" on as a port.
    const QString port = base.port() < 0 ? QString() : QString::number(base.port());
    const QString session = session_id();

    const QString datetime_start = text_or_null(message, "datetime_start");
    const QString export_name = text_or_null(message, "export_name");
    const QString export_video_format = text_or_null(message, "export_video_format");
    const QString video_stream_id = text_or_null(message, "video_stream_id");
    const QString cam_name = text_or_null(message, "cam_name");
    // -1 marks a number that was not given. Zero is a valid value for these items, so the check
    // further down refuses only negative ones.
    const int cam_id = int_or(message, "cam_id", -1);
    const int export_pretime = int_or(message, "export_pretime", -1);
    const int is_time_overlay = int_or(message, "is_time_overlay", -1);
    const int export_time = int_or(message, "export_time", -1);
    const QString export_file_name = text_or_null(message, "export_file_name");
    const QString archive_file_name = text_or_null(message, "archive_file_name");
    const QString descriptor_file_name = text_or_null(message, "descriptor_file_name");
    const QString descriptor_file_content64 = text_or_null(message, "descriptor_file_content64");

    if (scheme.isNull() || host.isNull() || port.isNull() || session.isNull()) {
        say("[ERROR] JSInterface :: video export :: url not defined");
        return;
    }
    // isNull and not isEmpty: these four must be present as strings, but an empty string passes
    // this check.
    if (datetime_start.isNull() || export_name.isNull() || export_video_format.isNull() || video_stream_id.isNull()) {
        say("[ERROR] JSInterface :: video export :: video parameters not defined");
        return;
    }
    if (cam_id < 0 || export_pretime < 0 || export_time < 0 || is_time_overlay < 0) {
        say("[ERROR] JSInterface :: video export :: parameters not defined");
        return;
    }
    // Codec and container both derive from the one format name. A format that lacks either ends
    // the export before the user is asked anything.
    const QString codec = VideoFormat::codec_name(export_video_format);
    const QString container = VideoFormat::container_name(export_video_format);
    if (codec.isEmpty() || container.isEmpty()) {
        say("[ERROR] JSInterface :: video export :: video format not valid");
        return;
    }

    // A name from the page is preferred. Otherwise one is composed: export name "Gate", camera 4
    // and start 20240105220000 begin as "Gate_CAM4_20240105220000_", followed by a random part,
    // the codec in capitals and the container as extension. The random part keeps repeated exports
    // of the same moment apart.
    QString file_name = export_file_name;
    if (file_name.isEmpty())
        file_name = export_name + QStringLiteral("_CAM") + QString::number(cam_id) + QLatin1Char('_') + datetime_start
                    + QLatin1Char('_') + random_name().toUpper() + QLatin1Char('_') + codec.toUpper()
                    + QLatin1Char('.') + container;
    // Names from the page become plain file names inside the chosen folder.
    file_name = SafePath::component(file_name);
    // Tested after the clean-up, because reducing a name to a plain component can leave nothing of
    // it.
    if (file_name.isEmpty()) {
        say("[ERROR] JSInterface :: video export :: video parameters not defined");
        return;
    }
    const QString folder = download_folder();

    // Both are filled only by an accepted dialog. An empty register_path therefore means
    // cancelled, and an empty chosen_folder means that the user picked a file, not a folder.
    QString register_path;
    QString chosen_folder;
    // Only the save dialog asks about a file already there.
    bool replace_confirmed = false;
    // When the page names the video or the archive, the user picks only the folder, since more
    // than one file may have to go there. With neither name, a save dialog lets the user choose
    // the full file path.
    if (!export_file_name.isEmpty() || !archive_file_name.isEmpty()) {
        QFileDialog dialog(view, tr("Choix du répertoire d'enregistrement"), folder);
        dialog.setFileMode(QFileDialog::Directory);
        // Ordinary files stay visible while a folder is being picked, so the user can see what it
        // already holds.
        dialog.setOption(QFileDialog::ShowDirsOnly, false);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // The slash is added here because the dialog returns a folder without one, and the
            // file name is appended directly.
            chosen_folder = dialog.selectedFiles().first() + QLatin1Char('/');
            register_path = chosen_folder + file_name;
            say("[INFO] JSInterface :: video_export :: register in directory :: " + register_path);
        }
    } else {
        register_path = QFileDialog::getSaveFileName(view, tr("Choix du répertoire d'enregistrement"),
                                                     folder + file_name);
        // The save dialog has already asked about overwriting. In the folder branch the user never
        // saw the final file name, so the flag stays false there and the download manager is told
        // that nothing was confirmed.
        replace_confirmed = true;
    }
    if (register_path.isEmpty())
        return;
    // Archive and descriptor lie beside the video, so their paths exist only when a folder was
    // picked. Their names pass through SafePath as well, because they come from the page.
    const QString archive_path =
        chosen_folder.isEmpty() ? QString() : SafePath::inside(chosen_folder, archive_file_name);
    const QString descriptor_path =
        chosen_folder.isEmpty() ? QString() : SafePath::inside(chosen_folder, descriptor_file_name);
    // The arguments are matched by position, with several neighbouring texts and integers, so a
    // swapped pair would compile unnoticed. Check the order against the declaration when changing
    // this call.
    BrowserApplication::downloadManager()->download_encode_data(
        scheme, host, port, session, datetime_start, register_path, codec, video_stream_id, cam_name, cam_id,
        export_pretime, is_time_overlay, export_time, QString(), archive_path, descriptor_path,
        descriptor_file_content64, replace_confirmed, view);
}
