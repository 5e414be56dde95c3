// The controller's boxes and dialogs: the index warnings, the export and
// integrity windows and the alarm pictures. Kept apart from the day lists
// and playback, which are the controller's hot paths.

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "qmlplayer/ControllerLog.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/TimeText.h"
#include "canvas/Canvas.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"
#include "export/PopupExport.h"
#include "player/AlarmViewer.h"
#include "player/KWDayNames.h"
#include "player/PlaybackWarning.h"
#include "player/Vignette.h"
#include "recordings/KWDirectorySnapshot.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexController.h"
#include "recordings/KWIndexManager.h"
#include "recordings/KWStreamReadAndControl.h"
#include "recordings/KWTag.h"
#include "recordings/RecordingName.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <sys/stat.h>
#include <map>
#include <utility>

using controller_log::info;
using controller_log::warn;

// ------------------------------------------------------------ index boxes

QMessageBox *KWPlayerInferfaceController::get_days_warning() const
{
    return days_warning.data();
}

QMessageBox *KWPlayerInferfaceController::get_index_warning() const
{
    return index_warning.data();
}

void KWPlayerInferfaceController::show_index_warning(const QString &message)
{
    // Shown, not waited for: a box run in its own loop here kept this
    // slot open while the window that owns the controller could close
    // (and a window with nobody to answer waited for ever).
    // A box closed by the user goes only at the next turn of the loop:
    // a failure before that gets a box of its own, not the hidden one.
    if (!index_warning || !index_warning->isVisible()) {
        index_warning = new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"), message, QMessageBox::Ok);
        index_warning->setAttribute(Qt::WA_DeleteOnClose);
        index_warning->setModal(false);
        index_warning->show();
    } else {
        index_warning->setText(message);
    }
}

void KWPlayerInferfaceController::tell_index_not_saved(const QString &day_folder)
{
    log(warn(QStringLiteral("day listed from an index that could not be saved :: ") + day_folder));
    tell_unsaved_once(KWIndexManager::unsaved_index_text(day_folder));
}

void KWPlayerInferfaceController::forget_index_told()
{
    unsaved_told.clear();
}

bool KWPlayerInferfaceController::tell_unsaved_once(const QString &text)
{
    // A day that grows (today's folder on a share the user cannot write) is
    // rebuilt and read again at each change: said once for the day opened,
    // not again at each of those, even once the user closed the box.
    if (text == unsaved_told)
        return false;
    unsaved_told = text;
    show_index_warning(text);
    return true;
}


// ------------------------------------------------------------ export and integrity

PopupExport *KWPlayerInferfaceController::open_export_dialog(int camera_id, const QString &stream,
                                                            const QString &day_folder, const QString &shown_time,
                                                            QWidget *origin) const
{
    if (!QDateTime::fromString(shown_time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid()
        && !QDateTime::fromString(shown_time, QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")).isValid())
        return nullptr;
    auto *popup = new PopupExport(m_day_video_list, camera_id, stream, QString(), day_folder, shown_time);
    popup->set_origin(origin);
    popup->setModal(true);
    popup->show();
    return popup;
}

void KWPlayerInferfaceController::video_export()
{
    log(info(QStringLiteral("export :: ") + day_folder()));
    const QString start = canvas ? canvas->get_error_message() : QString();
    log(info(QStringLiteral("export ::  timestamp ") + start));
    // The canvas is the QML player's widget: its window is the export's.
    PopupExport *popup =
        open_export_dialog(selected_camera_id, QString::number(selected_videostream), day_folder(), start, canvas);
    if (!popup)
        return;
    connect(popup, &PopupExport::endingsignal, this, &KWPlayerInferfaceController::video_export_end);
    export_popup = popup;
}

void KWPlayerInferfaceController::video_export_end()
{
    // The dialog that ended goes, not the one opened last.
    auto *popup = qobject_cast<PopupExport *>(sender());
    PopupExport::tell_ending(popup, nullptr);
    if (popup) {
        popup->closeall();
        if (export_popup == popup)
            export_popup = nullptr;
        popup->deleteLater();
    }
}

void KWPlayerInferfaceController::check_integrity()
{
    if (integrity_dialog)
        return;
    // Both the check and its window work on the day folder itself.
    auto *check = new IntegrityCheck(day_folder());
    auto *dialog = new IntegrityDialog(day_folder(), selected_day, nullptr);
    dialog->follow(check);
    connect(dialog, &QDialog::finished, this, &KWPlayerInferfaceController::integrity_check_done);
    integrity_check = check;
    integrity_dialog = dialog;
    dialog->show();
    emit integrityCheckMade(check);
    check->start();
}

void KWPlayerInferfaceController::integrity_check_done()
{
    log(info(QStringLiteral("integrity check done")));
    if (integrity_dialog)
        integrity_dialog->deleteLater();
    integrity_dialog = nullptr;
    if (QThread *check = integrity_check) {
        // A dialog closed mid-check: the thread is asked to stop and freed
        // only once its run has returned.
        if (check->isRunning())
            QMetaObject::invokeMethod(check, "user_stop", Qt::DirectConnection);
        release_thread(check, [check] { QMetaObject::invokeMethod(check, "user_stop", Qt::DirectConnection); },
                       ReleasedThreads::AtQuit::Wait, ReleasedThreads::Delete::Later);
    }
    integrity_check = nullptr;
}

// ------------------------------------------------------------ alarms

void KWPlayerInferfaceController::open_alarm_popup(QString image_path)
{
    log(info(QStringLiteral("open alarm popup :: ") + image_path));
    if (!inside_root(image_path)) {
        log(warn(QStringLiteral("open alarm popup :: picture outside the recording folder :: ") + image_path));
        return;
    }
    Vignette v;
    v.info = QFileInfo(image_path);
    v.file_name = v.info.fileName();
    v.camera_name = selected_camera_name;
    v.file_path = image_path;
    auto *viewer = new AlarmViewer(v);
    viewer->show();
}

QString KWPlayerInferfaceController::get_alarm_thumbnail_path(QString datetime) const
{
    for (const QFileInfo &fi : m_day_alarm_list) {
        // Vignettes with or without an alarm number.
        const RecordingName name = RecordingName::parse(fi.fileName());
        if (name.is_thumbnail() && name.camera_id == selected_camera_id && name.time_text() == datetime) {
            const QString path = fi.absoluteFilePath();
            if (inside_root(path))
                return path;
            log(warn(QStringLiteral("get alarm thumbnail path :: outside the recording folder :: ") + path));
        }
    }
    return QString();
}
