/*
 * Runs one day's download in two stages. On the worker thread, run() asks for the file list and
 * get_response() passes the body on by a queued signal. From read_file_list() on, the work happens
 * in the thread this object lives in, where the bar and the transfers are. There download_file()
 * and next_download() alternate, one entry at a time, with file_index as the position, until the
 * list is used up or a stop or a disk fault cuts it short. Those endings meet in end_day(), which
 * reports the day once, while release() lets the worker go without a report.
 */
#include "downloads/Raw_download_files.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/LogRedaction.h"
#include "app/SafePath.h"
#include "downloads/KWDownload_thread.h"
#include "downloads/Raw_download_item.h"
#include "downloads/Raw_download_request.h"
#include "downloads/Raw_video_files.h"
#include "settings/NetworkRavevuManager.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

Raw_download_files::Raw_download_files(const QString &key, const QString &server, QProgressBar *bar,
                                       QPushButton *stop, QWidget *row, const QString &day, const QString &size,
                                       const QString &export_folder)
    : key(key)
    , server(server)
    , file_list(new Raw_video_files)
    , day(day)
    , progress_bar(bar)
    , stop_button(stop)
    , row(row)
    , export_folder(export_folder)
    , speed_text(QStringLiteral("0 kb/s"))
    , remaining(QStringLiteral("0 min 0 sec"))
    , day_size(size)
{
    // Parented so that the record is freed with this object.
    file_list->setParent(this);
    if (stop_button)
        connect(stop_button, &QPushButton::clicked, this, &Raw_download_files::stop_button_pressed);
    // Queued because the signal is emitted on the worker thread, while the slot touches the bar
    // and creates Raw_download_item, a QWidget, which has to live in the GUI thread.
    connect(this, &Raw_download_files::file_list_received, this, &Raw_download_files::read_file_list,
            Qt::QueuedConnection);
}

Raw_download_files::~Raw_download_files()
{
    // The item was created without a parent, and after a stop it stays current, so it is freed
    // here. The pointer is null when next_download() has already let it go.
    delete current_item;
}

void Raw_download_files::set_network_manager(NetworkRavevuManager *manager)
{
    network_manager = manager;
    // The VPN mode is copied now, so that run() needs nothing from the manager on the worker
    // thread.
    vpn = Raw_download_request::vpn_form(manager);
}

QStringList Raw_download_files::get_entries() const
{
    return file_list->get_files();
}

void Raw_download_files::run()
{
    if (!export_folder.isEmpty() && !QDir(export_folder).exists() && !QDir().mkpath(export_folder))
        log(QStringLiteral("[ERROR] Download Files :: run :: cannot create ") + export_folder);
    current_folder = export_folder;

    // A local of run(), so it belongs to the worker thread, is served by exec() below and takes
    // its replies with it when run() returns.
    QNetworkAccessManager manager;
    // Direct because this object lives in another thread than the manager: an automatic connection
    // would queue get_response() over there.
    connect(&manager, &QNetworkAccessManager::finished, this, &Raw_download_files::get_response,
            Qt::DirectConnection);
    // A stop that came before the thread got this far sends no request.
    if (stopped.load())
        return;
    const QUrl url = Raw_download_request::address(server, Raw_download_request::day_list_path(), key,
                                                   Raw_download_request::file_list_params(day), vpn);
    log(QStringLiteral("[INFO] Download Files :: send_request :: ") + LogRedaction::redact_url(url));
    manager.get(Raw_download_request::request(url));
    exec();
    // A stop while the list was on its way: the reply goes with the manager.
    disconnect(&manager, nullptr, this, nullptr);
}

void Raw_download_files::get_response(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    // The reply's own failure is looked at first; the body is judged as JSON only when the reply
    // was good. The signal is emitted either way, and a non-empty failure tells read_file_list()
    // not to parse the body.
    QString failure = Raw_download_request::failure_text(reply);
    if (failure.isEmpty())
        failure = Raw_download_request::json_failure_text(body);
    if (!failure.isEmpty())
        log(QStringLiteral("[ERROR] Download Files :: get_response :: ") + LogRedaction::redact_url(reply->url())
            + QStringLiteral(" :: ") + failure);
    emit file_list_received(body, failure);
    // Ends exec() in run(): the transfers do not need this thread.
    quit();
}

void Raw_download_files::read_file_list(const QByteArray &body, const QString &failure)
{
    // The queued signal can still arrive after release().
    if (released)
        return;
    if (failure.isEmpty()) {
        JSONparser parser;
        parser.get_files(parser.parse(QString::fromUtf8(body)), file_list);
    }
    show_progress();
    if (progress_bar)
        progress_bar->setMaximum(int(file_list->get_files().size()));
    file_index = 0;
    if (stopped.load() || ended)
        return;
    if (!failure.isEmpty()) {
        end_day(QStringLiteral("[%1] - Liste des fichiers indisponible : %2").arg(day, failure));
        return;
    }
    // This folder is what get_current_folder() reports. The files themselves are placed by
    // local_path_of(), which starts from export_folder. If the day gives no usable folder,
    // current_folder stays the export folder.
    if (!current_folder.isEmpty()) {
        const QString folder = SafePath::inside(current_folder, day);
        if (!folder.isEmpty()) {
            current_folder = folder;
            if (!QDir(current_folder).exists())
                QDir().mkpath(current_folder);
        }
    }
    // Noted before the first transfer, so that export_folder_there() can compare the folder with
    // it ahead of each file.
    struct stat st = {};
    if (!export_folder.isEmpty() && ::stat(QFile::encodeName(export_folder).constData(), &st) == 0) {
        export_device = quint64(st.st_dev);
        export_inode = quint64(st.st_ino);
    }
    // An empty list is no error: the day ends with the ordinary text, "Fichiers 0 sur 0".
    if (file_list->get_files().isEmpty()) {
        end_day(progress_text());
        return;
    }
    download_file(Raw_download_request::file_path(), file_list->get_files().first());
}

// Joins folder and entry with single slashes: "/media/usb/" and "a//b.avi" give
// "/media/usb/a/b.avi" when both names pass unchanged. An entry without any component, such as ""
// or "/", gives an empty path.
QString Raw_download_files::local_path_of(const QString &export_folder, const QString &entry)
{
    if (export_folder.isEmpty())
        return QString();
    QString path = export_folder;
    // A folder that is just "/" keeps its slash, and the join below then adds none.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    int parts = 0;
    for (const QString &part : entry.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString safe = SafePath::component(part);
        // One refused component refuses the whole entry; skipping it would write the file under
        // another path.
        if (safe.isEmpty())
            return QString();
        path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + safe;
        ++parts;
    }
    return parts > 0 ? path : QString();
}

void Raw_download_files::download_file(const QString &path, const QString &entry)
{
    const QString local = local_path_of(export_folder, entry);
    // next_download() calls this method again, so calling it directly from here would nest one
    // level deeper for each refused entry in a row. The queued call keeps the stack flat.
    if (local.isEmpty()) {
        log(QStringLiteral("[ERROR] Download Files :: download_file :: entry refused :: ") + entry);
        last_error = QStringLiteral("Nom de fichier refusé : %1").arg(entry);
        failed_entries.append(entry);
        // Goes on as if its transfer had ended, after this call returns.
        QMetaObject::invokeMethod(this, &Raw_download_files::next_download, Qt::QueuedConnection);
        return;
    }
    // The entry is not yet in failed_entries and file_index still points at it, so
    // stop_on_local_fault() counts it with the rest.
    if (!export_folder_there()) {
        log(QStringLiteral("[ERROR] Download Files :: download_file :: export folder gone :: ") + export_folder);
        stop_on_local_fault(int(KWDownload_thread::LocalFault::FolderGone));
        return;
    }
    const QString parent = QFileInfo(local).absolutePath();
    if (!QDir(parent).exists())
        QDir().mkpath(parent);
    // What a killed process left on its way to this name.
    for (const QString &stale : KWDownload_thread::stale_partials(local))
        QFile::remove(stale);
    const QUrl url = Raw_download_request::address(server, path, key, Raw_download_request::file_params(entry), vpn);
    // The item sends its request from its constructor. It becomes current_item before it is
    // connected, because both slots ignore an item that is not the current one.
    auto *item = new Raw_download_item(url, true, nullptr, local);
    current_item = item;
    connect(item, &Raw_download_item::download_finished, this, &Raw_download_files::next_download);
    connect(item, &Raw_download_item::update_status, this, &Raw_download_files::update_progressbar);
}

// Settles the entry at file_index and moves on to the next. For a refused entry the call comes
// from download_file() and the sender is no item: the failure is already recorded, and only the
// counters advance.
void Raw_download_files::next_download()
{
    if (stopped.load() || ended || released)
        return;
    if (auto *item = qobject_cast<Raw_download_item *>(sender())) {
        if (item != current_item)
            return;
        const int fault = item->succeeded() ? 0 : item->local_fault();
        if (!item->succeeded()) {
            failed_entries.append(file_list->get_files().value(file_index));
            last_error = item->get_error();
        }
        current_item = nullptr;
        // Deleted later because this slot runs inside the item's own signal.
        item->deleteLater();
        if (fault != 0) {
            // This file is recorded as failed above, so the index moves past it before the
            // remaining entries are counted.
            ++file_index;
            stop_on_local_fault(fault);
            return;
        }
    }
    // Counts the entries dealt with, failed ones included, so that the bar reaches its maximum.
    // With 3 entries of which 1 failed it ends at 3, and the closing text reports 1 file in error.
    ++files_done;
    show_progress();
    if (progress_bar)
        progress_bar->setValue(files_done);
    ++file_index;
    const QStringList entries = file_list->get_files();
    if (file_index < entries.size()) {
        download_file(Raw_download_request::file_path(), entries.at(file_index));
        return;
    }
    if (failed_entries.isEmpty())
        end_day(QStringLiteral("[%1] - Téléchargement terminé.").arg(day));
    else
        end_day(QStringLiteral("[%1] - Téléchargement incomplet : %2 fichier(s) en erreur. %3")
                    .arg(day, QString::number(failed_entries.size()), last_error));
}

// Exactly 60 still counts as seconds: 60 gives "0 mn 60 sec", 61 gives "1 mn 1 sec" and 3660 gives
// "1 heures 1 mn 0 sec".
QString Raw_download_files::remaining_text(qint64 t)
{
    if (t <= 60)
        return QStringLiteral("%1 mn %2 sec").arg(0).arg(t);
    if (t < 3660)
        return QStringLiteral("%1 mn %2 sec").arg(t / 60).arg(t % 60);
    return QStringLiteral("%1 heures %2 mn %3 sec").arg((t / 60) / 60).arg((t / 60) % 60).arg(t % 60);
}

// Whole units only, the remainder is dropped: 1536 gives "1 kB" and 1048575 gives "1023 kB".
QString Raw_download_files::size_text(qint64 n)
{
    if (n < 1024)
        return QStringLiteral("%1 %2").arg(n).arg(QStringLiteral("bytes"));
    if (n < 1048576)
        return QStringLiteral("%1 %2").arg(n >> 10).arg(QStringLiteral("kB"));
    return QStringLiteral("%1 %2").arg(n >> 20).arg(QStringLiteral("MB"));
}

void Raw_download_files::update_progressbar(qint64 speed)
{
    // A late signal from an item no longer current is ignored; a direct call has no sender and
    // passes.
    if (sender() && sender() != current_item)
        return;
    // The rate is in kB per second and day_size is read as kB. A size of "1048576" at 2097152
    // bytes per second gives 1048576 / 2048 = 512 seconds, shown as "8 mn 32 sec". Below 1 kB per
    // second the rate is raised to 1, which avoids a division by zero.
    qint64 rate = speed / 1024;
    if (rate == 0)
        rate = 1;
    bool ok = false;
    qint64 size = day_size.trimmed().toLongLong(&ok);
    if (!ok)
        size = 0;
    remaining = remaining_text(size / rate);
    if (stopped.load() || ended)
        return;
    speed_text = QStringLiteral("(%1/sec)").arg(size_text(speed));
    show_progress();
}

QString Raw_download_files::progress_text() const
{
    return QStringLiteral("[") + day + QStringLiteral("] - Fichiers ") + QString::number(files_done)
           + QStringLiteral(" sur ") + QString::number(file_list->get_files().size()) + QStringLiteral(". ")
           + remaining + QStringLiteral(" restant ") + speed_text;
}

void Raw_download_files::show_progress()
{
    if (progress_bar)
        progress_bar->setFormat(progress_text());
}

void Raw_download_files::end_day(const QString &bar_text)
{
    if (ended)
        return;
    // Set before the signal, whose receiver may call release() on this object while the emit is
    // still running. The emit stays last for the same reason.
    ended = true;
    if (progress_bar)
        progress_bar->setFormat(bar_text);
    // Nothing is left to stop.
    if (stop_button)
        stop_button->setEnabled(false);
    log(QStringLiteral("[INFO] Download Files :: end of day :: ") + bar_text);
    emit stop_download(day, row);
}

bool Raw_download_files::export_folder_there() const
{
    // With no export folder, or with an unknown device, there is nothing to compare and the day
    // goes on.
    if (export_folder.isEmpty() || export_device == 0)
        return true;
    struct stat st = {};
    return ::stat(QFile::encodeName(export_folder).constData(), &st) == 0 && quint64(st.st_dev) == export_device
        && quint64(st.st_ino) == export_inode;
}

// With 5 entries and the disk failing on index 1, next_download() has recorded that file and set
// file_index to 2; the loop adds indexes 2 to 4, and the bar reports 4 files not downloaded.
void Raw_download_files::stop_on_local_fault(int fault)
{
    if (ended)
        return;
    const QStringList entries = file_list->get_files();
    // The file the disk failed is already counted; those not asked for yet
    // failed with it.
    for (int i = file_index; i < entries.size(); ++i)
        failed_entries.append(entries.at(i));
    files_done = int(entries.size());
    if (progress_bar)
        progress_bar->setValue(files_done);
    const QString reason = KWDownload_thread::fault_text(KWDownload_thread::LocalFault(fault));
    log(QStringLiteral("[ERROR] Download Files :: local disk failed, the day stops :: ") + reason + QStringLiteral(" :: ")
        + export_folder);
    end_day(QStringLiteral("[%1] - Téléchargement arrêté : %2. %3 fichier(s) non téléchargé(s).")
                .arg(day, reason, QString::number(int(failed_entries.size()))));
}

void Raw_download_files::stop_button_pressed()
{
    log("Download Files :: Stop_button_pressed");
    if (ended)
        return;
    // Set before the item is stopped: aborting can bring download_finished at once, and
    // next_download() must then find the flag and not start another file.
    stopped.store(true);
    if (current_item)
        current_item->stop();
    // A list still on its way is dropped with the thread's manager.
    quit();
    end_day(QStringLiteral("[%1] - Téléchargement arrété.").arg(day));
}

// Does not call end_day(), so a day let go while running sends no stop_download. The item is
// disconnected before it is stopped, so its end no longer reaches this object.
void Raw_download_files::release()
{
    if (released)
        return;
    released = true;
    stopped.store(true);
    if (stop_button)
        disconnect(stop_button, nullptr, this, nullptr);
    if (current_item) {
        disconnect(current_item, nullptr, this, nullptr);
        current_item->stop();
    }
    quit();
    // Let go from its own signals too: never deleted under them.
    release_thread(this, [this] { stopped.store(true); quit(); }, ReleasedThreads::AtQuit::Wait,
                   ReleasedThreads::Delete::Later);
}
