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

namespace {

// A seek text "yyyyMMddHHmmss": the recorder's local clock, like the names.
QDateTime seek_time(const QString &text)
{
    return TimeText::read_local(text, u"yyyyMMddHHmmss");
}

QString index_file_of(const QFileInfo &entry)
{
    QString name = entry.fileName();
    if (name.contains(QLatin1String(".kwvideo")))
        name.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    else
        name.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
    return entry.path() + QLatin1Char('/') + name;
}

// Whether a recording can be played: its index file is there, and it or
// its payload holds something. Asked of the few minutes a search lands on,
// never of the whole day: a site's day is 46,080 files, and on a share each
// look is a round trip.
bool playable(const QFileInfo &entry, const QString &remove_log, bool log_size)
{
    const QFileInfo index(index_file_of(entry));
    if (!index.exists()) {
        log(remove_log + entry.filePath());
        return false;
    }
    const QFileInfo own(entry.filePath());
    if (index.size() < 1 && own.exists() && own.size() < 1) {
        if (log_size)
            log(info(QStringLiteral("timeline get datetime :: file") + entry.filePath() + QStringLiteral(" size ")
                     + QString::number(own.size())));
        return false;
    }
    return true;
}

// Whether `path`, links resolved, lies in the folder `root` (resolved).
bool lies_inside(const QString &root, const QString &path)
{
    if (root.isEmpty())
        return false;
    const QString target = QFileInfo(path).canonicalFilePath();
    return !target.isEmpty() && KWIndexManager::lies_under(target, root);
}

// Whether files lie in the folder `root` (resolved), links resolved as
// lies_inside() resolves them, asking the disk once per folder: a site's
// day is 46,080 previews in 24 hour folders, and resolving each whole path
// read every folder of it again (a third of the day's opening). A file that
// is itself a link, or a path not plainly a folder and a name, is resolved
// on its own.
class PlacesInside
{
public:
    explicit PlacesInside(QString root) : m_root(std::move(root)) {}

    bool inside(const QString &path)
    {
        if (m_root.isEmpty())
            return false;
        const QString target = resolved(path);
        return !target.isEmpty() && KWIndexManager::lies_under(target, m_root);
    }

private:
    QString resolved(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QStringView name = QStringView(path).mid(slash + 1);
        if (slash <= 0 || !path.startsWith(QLatin1Char('/')) || name.isEmpty() || name == u"." || name == u"..")
            return QFileInfo(path).canonicalFilePath();
        struct stat st;
        const QByteArray local = QFile::encodeName(path);
        if (::lstat(local.constData(), &st) != 0)
            return QString();
        if (S_ISLNK(st.st_mode))
            return QFileInfo(path).canonicalFilePath();
        const QString folder = path.left(slash);
        auto known = m_folders.constFind(folder);
        if (known == m_folders.cend())
            known = m_folders.insert(folder, QFileInfo(folder).canonicalFilePath());
        if (known.value().isEmpty())
            return QString();
        return known.value() + QLatin1Char('/') + name.toString();
    }

    QString m_root;
    QHash<QString, QString> m_folders;
};

// The file a preview entry names: its path, or what follows a "::" in it.
QString preview_local_path(const QFileInfo &entry)
{
    const QString path = entry.absoluteFilePath();
    const int cut = path.lastIndexOf(QLatin1String("::"));
    QString local = (cut >= 0 ? path.mid(cut + 2) : path).trimmed();
    local.remove(QLatin1Char('"'));
    return local;
}

// The timeline strip's maps of the day's previews, by camera (only those of
// camera `only` unless it is -1), of the previews that lie in the recording
// folder `root` (links resolved); one outside is logged and left.
QHash<int, QVariantList> preview_maps(const QFileInfoList &previews, const QString &root, int only)
{
    QHash<int, QVariantList> out;
    PlacesInside places(root);
    for (const QFileInfo &fi : previews) {
        const RecordingName name = RecordingName::parse(fi.fileName());
        if (!name.is_preview())
            continue;
        const int id = name.camera_id;
        if (only != -1 && id != only)
            continue;
        const QString local = preview_local_path(fi);
        if (!places.inside(local)) {
            log(warn(QStringLiteral("day preview list string :: outside the recording folder :: ") + local));
            continue;
        }
        QVariantMap map;
        map.insert(QStringLiteral("id"), id);
        map.insert(QStringLiteral("date"), name.date.toString(QStringLiteral("yyyyMMdd")));
        map.insert(QStringLiteral("ms"), qint64(name.time.msecsSinceStartOfDay()));
        map.insert(QStringLiteral("url"), QUrl::fromLocalFile(local).toString());
        out[id].append(map);
    }
    return out;
}

// The answers looked at with `checked` when `list` is that very list (the
// same shared data), else none.
const QList<bool> *known_places(const QFileInfoList &list, const QFileInfoList &checked, const QList<bool> &inside)
{
    if (list.size() != checked.size() || inside.size() != list.size()
        || (!list.isEmpty() && list.constData() != checked.constData()))
        return nullptr;
    return &inside;
}

QString ms_text(double ms)
{
    return QString::number(ms, 'g', 6);
}

} // namespace

// The controller as tasks see it: a pointer cleared by the destructor, read
// and used under one lock, so a task's post never races the controller's end.
struct KWPlayerInferfaceController::TaskGuard
{
    QMutex lock;
    KWPlayerInferfaceController *owner = nullptr;

    template<typename F>
    void post(F &&call)
    {
        QMutexLocker guard(&lock);
        if (owner)
            QMetaObject::invokeMethod(owner, std::forward<F>(call), Qt::QueuedConnection);
    }
};

KWPlayerInferfaceController::RegenerationRequest
KWPlayerInferfaceController::regeneration_request(const std::shared_ptr<TaskGuard> &guard)
{
    return [guard](const QString &day, const QString &digest) {
        guard->post([day, digest, g = guard.get()] {
            if (g->owner)
                g->owner->request_day_regeneration(day, digest);
        });
    };
}

KWPlayerInferfaceController::KWPlayerInferfaceController()
    : QObject(nullptr), task_guard(std::make_shared<TaskGuard>())
{
    task_guard->owner = this;
    log(info(QStringLiteral("construct")));
    kwstream_reader = new KWStreamReadAndControl();
    connect(kwstream_reader, SIGNAL(set_next_file()), this, SLOT(set_next_file()));
    connect(kwstream_reader, SIGNAL(set_previous_file()), this, SLOT(set_previous_file()));
    connect(kwstream_reader, SIGNAL(setTime(QTime)), this, SLOT(setTime(QTime)));
    connect(kwstream_reader, SIGNAL(send_available_videostream(QStringList)), this,
            SLOT(recv_available_videostream(QStringList)));
    // The front end shows the engine's state: when forward play runs out of
    // frames, it is told.
    connect(kwstream_reader, &KWStreamReadAndControl::playback_ended, this, [this] {
        play_state = 0;
        emit stopRead();
    });
    // The box has no window of its own to sit on: the QML host is no widget.
    playback_warning = new PlaybackWarning(nullptr, QStringLiteral("KWPlayer Interface Controller"), this);
    playback_warning->follow(kwstream_reader);
}

QMessageBox *KWPlayerInferfaceController::get_playback_warning() const
{
    return playback_warning ? playback_warning->box() : nullptr;
}

KWPlayerInferfaceController::~KWPlayerInferfaceController()
{
    log(info(QStringLiteral("destruct")));
    {
        QMutexLocker guard(&task_guard->lock);
        task_guard->owner = nullptr;
    }
    delete kwstream_reader;
    kwstream_reader = nullptr;
    // Never waited for: a running check stops and goes on its own.
    delete integrity_dialog;
    IntegrityCheck::release(qobject_cast<IntegrityCheck *>(integrity_check.data()));
    delete export_popup;
    delete playback_warning;
    playback_warning = nullptr;
    delete index_warning;
    delete days_warning;
    release_day();
}

void KWPlayerInferfaceController::release_day()
{
    // The day held is let go on a worker: a site's day is five lists of
    // 46,080 names with their grouping and the previews' maps, whose release
    // held the window as long as the new day's adoption, and the player's
    // close 80 ms of its 100.
    auto replaced = std::make_shared<ReplacedDay>();
    replaced->lists = {std::move(m_day_video_list), std::move(m_day_alarm_list), std::move(m_day_tag_list),
                       std::move(m_day_audio_list), std::move(m_day_preview_list), std::move(tags_read_for)};
    replaced->names = std::move(day_names);
    replaced->tags = std::move(tags_read);
    replaced->places = std::move(day_places);
    replaced->camera = std::move(camera_files);
    m_day_video_list.clear();
    m_day_alarm_list.clear();
    m_day_tag_list.clear();
    m_day_audio_list.clear();
    m_day_preview_list.clear();
    tags_read_for.clear();
    tags_read.clear();
    day_places = DayPlaces();
    camera_files = CameraFiles();
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->start([replaced = std::move(replaced)]() mutable { replaced.reset(); });
}

void KWPlayerInferfaceController::set_play_state(int state)
{
    if (state != play_state)
        play_state = state;
}

// ------------------------------------------------------------ play state

void KWPlayerInferfaceController::pause_button()
{
    if (play_state != 1)
        return;
    kwstream_reader->toggle_pause();
    play_state = 2;
}

void KWPlayerInferfaceController::previous_frame_button()
{
    pause_button();
    kwstream_reader->read_and_display_previous_frame(true);
}

void KWPlayerInferfaceController::next_frame_button()
{
    log(info(QStringLiteral("next frame button")));
    pause_button();
    kwstream_reader->read_and_display_next_frame(true);
}

void KWPlayerInferfaceController::set_playback_rate(int playback)
{
    log(info(QStringLiteral("set playback rate ") + QString::number(playback)));
    playback_rate = playback;
    kwstream_reader->change_rate(double(playback));
    // A rate plays what the engine holds; a stopped engine holds nothing
    // and stays stopped.
    play_state = is_playing() ? 1 : 0;
}

void KWPlayerInferfaceController::setTime(QTime time)
{
    read_time = time.toString(QStringLiteral("HHmmss"));
    // The day of the minute that was shown, not the day selected since: a
    // frame of the old day reaching us after a day change is no time to
    // resume the new day at.
    const RecordingName shown = RecordingName::parse(kwstream_reader->get_current_file().fileName());
    read_day = shown.valid ? shown.date.toString(QStringLiteral("yyyy-MM-dd")) : selected_day;
    emit timeChanged();
}

int KWPlayerInferfaceController::get_current_read_time_is_ms() const
{
    // Seeks are relative to what is shown on the day shown: another day's
    // time of day is no place in this one. With nothing of this day shown
    // yet, the day's first recording (the camera's own first) is.
    const QTime t = QTime::fromString(time_to_resume(), QStringLiteral("HHmmss"));
    if (t.isValid())
        return t.msecsSinceStartOfDay();
    return qMax(0, get_first_recording_time_ms());
}

int KWPlayerInferfaceController::get_first_recording_time_ms() const
{
    // The camera's own first recording; another camera's when it has none.
    const QFileInfoList own = camera_video_files();
    const QFileInfoList &from = own.isEmpty() ? m_day_video_list : own;
    for (const QFileInfo &f : from) {
        const RecordingName name = RecordingName::parse(f.fileName());
        if (name.valid && name.date.toString(QStringLiteral("yyyy-MM-dd")) == selected_day)
            return name.time.msecsSinceStartOfDay();
    }
    return -1;
}

void KWPlayerInferfaceController::recv_available_videostream(QStringList list)
{
    videostreams_list = list;
    emit updateStreams();
}

bool KWPlayerInferfaceController::is_ostrel_directory(QString directory) const
{
    static const QRegularExpression rx(QStringLiteral("^ostrel_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return rx.match(QFileInfo(directory).fileName()).hasMatch();
}

// ------------------------------------------------------------ day lists

QString KWPlayerInferfaceController::day_folder() const
{
    return root_directory + QLatin1Char('/') + selected_day;
}

QString KWPlayerInferfaceController::canonical_root() const
{
    return root_directory.isEmpty() ? QString() : QFileInfo(root_directory).canonicalFilePath();
}

bool KWPlayerInferfaceController::inside_root(const QString &path) const
{
    return lies_inside(canonical_root(), path);
}

QStringList KWPlayerInferfaceController::get_available_days(QString folder)
{
    QStringList days;
    if (folder.isEmpty())
        return days;
    log(info(QStringLiteral("get available days :: in directory ") + folder));
    folder.remove(QStringLiteral("file://"));
    const QDir dir(folder);
    if (!dir.exists()) {
        log(warn(QStringLiteral("get available days :: ") + folder + QStringLiteral("is not a directory")));
    } else {
        for (const QFileInfo &fi : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
            const QDate d = QDate::fromString(fi.fileName(), QStringLiteral("yyyy-MM-dd"));
            if (!d.isValid())
                continue;
            const QString text = d.toString(QStringLiteral("yyyy-MM-dd"));
            log(info(QStringLiteral("get available days :: available day append ") + text));
            days.append(text);
        }
        root_directory = folder;
        if (!days.isEmpty())
            selected_day = days.last();
    }
    if (days.isEmpty()) {
        // Modal, as a missing folder must be seen before going on, but shown
        // rather than run in a loop of its own inside the front end's call;
        // a second try reuses the box, and the box goes with the controller.
        const QString text = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + folder;
        if (!days_warning || !days_warning->isVisible()) {
            days_warning = new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"), text, QMessageBox::Ok);
            days_warning->setAttribute(Qt::WA_DeleteOnClose);
            days_warning->setWindowModality(Qt::ApplicationModal);
            days_warning->show();
        } else {
            days_warning->setText(text);
        }
    }
    return days;
}

bool KWPlayerInferfaceController::fill_day_lists(const QString &date_folder, QFileInfoList *videos,
                                                 QFileInfoList *alarms, QFileInfoList *tags, QFileInfoList *audios,
                                                 QFileInfoList *previews, const RegenerationRequest &regenerate)
{
    KWIndexManager manager;
    log(info(QStringLiteral("init day video list :: generate directory snapshot")));
    QStringList deep;
    // The folders the walk reads are not read again for their links.
    KWDirectorySnapshot::FolderLinks listed;
    KWDirectorySnapshot snapshot;
    snapshot.listedLinks = &listed;
    const QString digest = snapshot.twoPhase(date_folder, &deep, true);
    if (!deep.isEmpty())
        log(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") + deep.join(QStringLiteral(", ")));
    QElapsedTimer timer;
    timer.start();
    videos->clear();
    alarms->clear();
    tags->clear();
    audios->clear();
    previews->clear();
    log(info(QStringLiteral("init day video list :: get values from index when its last modified matches")));
    QString stored;
    bool current = manager.get_values_if_current(date_folder, digest, &stored, videos, alarms, tags, audios, previews,
                                                       &listed);
    log(info(QStringLiteral("init day video list :: directory ") + date_folder + QStringLiteral(" :: hash snapshot :: ")
             + digest));
    log(info(QStringLiteral("init day video list :: last modified from index :: ") + stored));
    if (current)
        log(info(QStringLiteral("init day video list :: media file parsed in ") + ms_text(timer.nsecsElapsed() / 1e6)
                 + QStringLiteral(" ms")));
    // A day whose index could not be saved is read from the one kept in
    // memory, even a little behind the folder while it is built again:
    // its recordings stay within reach.
    bool unsaved = false;
    if (!current) {
        bool memory_current = false;
        unsaved = manager.unsaved_values(date_folder, digest, &memory_current, videos, alarms, tags, audios, previews,
                                         &listed);
        current = unsaved && memory_current;
    }
    log(info(QStringLiteral("init day video list :: available video :: ") + QString::number(videos->size())));
    if (!current) {
        log(info(QStringLiteral("init day video list :: last modified :: ") + stored + QStringLiteral(" != ") + digest));
        if (regenerate)
            regenerate(date_folder, digest);
    }
    return unsaved;
}

void KWPlayerInferfaceController::init_day_video_list(const QString &date_folder)
{
    init_day_video_list(date_folder, &m_day_video_list, &m_day_alarm_list, &m_day_tag_list, &m_day_audio_list,
                        &m_day_preview_list);
}

void KWPlayerInferfaceController::init_day_video_list(const QString &date_folder, QFileInfoList *videos,
                                                      QFileInfoList *alarms, QFileInfoList *tags,
                                                      QFileInfoList *audios, QFileInfoList *previews)
{
    fill_day_lists(date_folder, videos, alarms, tags, audios, previews, regeneration_request(task_guard));
}

namespace {

// The last four parts of a recording's path, <folder>/<day>/<hour>/<name>,
// as views into it; false when it has fewer. Read without splitting it:
// a camera change reads every minute of the day twice.
struct RecordingPath
{
    QStringView folder, day, hour, name;
};

bool recording_path(const QString &path, RecordingPath *out)
{
    // The slash before `pos`, -1 when there is none.
    auto slash_before = [&path](qsizetype pos) { return pos > 0 ? path.lastIndexOf(QLatin1Char('/'), pos - 1) : -1; };
    const qsizetype s1 = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype s2 = slash_before(s1);
    const qsizetype s3 = s2 >= 0 ? slash_before(s2) : -1;
    if (s1 < 0 || s2 < 0 || s3 < 0)
        return false;
    const qsizetype s4 = slash_before(s3);
    const QStringView all(path);
    out->folder = all.mid(s4 + 1, s3 - s4 - 1);
    out->day = all.mid(s3 + 1, s2 - s3 - 1);
    out->hour = all.mid(s2 + 1, s1 - s2 - 1);
    out->name = all.mid(s1 + 1);
    return true;
}

// Six digits in a row somewhere in the text, as an hour folder's name holds.
bool holds_six_digits(QStringView text)
{
    int run = 0;
    for (QChar c : text) {
        run = c.isDigit() ? run + 1 : 0;
        if (run == 6)
            return true;
    }
    return false;
}

} // namespace

bool KWPlayerInferfaceController::passes_path_filter(const QFileInfo &entry) const
{
    static const QRegularExpression dayRx(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
    RecordingPath parts;
    if (!recording_path(entry.filePath(), &parts))
        return false;
    if (!parts.name.endsWith(QLatin1String(".kwvideo"), Qt::CaseInsensitive))
        return false;
    if (parts.day != selected_day || !dayRx.match(selected_day).hasMatch())
        return false;
    if (!holds_six_digits(parts.hour))
        return false;
    // A day's files all lie in the one recording folder: it is read once.
    if (parts.folder != path_filter_folder) {
        path_filter_folder = parts.folder.toString();
        path_filter_folder_ok = is_ostrel_directory(path_filter_folder);
    }
    if (!path_filter_folder_ok)
        return false;
    return RecordingName::parse(parts.name).camera == QString::number(selected_camera_id);
}

const KWDayNames &KWPlayerInferfaceController::names_of_day() const
{
    // Known by their shared data: a list touched through a non-const call
    // (its first(), a range-for in a non-const member) detaches and is read
    // again here, on the GUI thread, at a site's size tens of milliseconds.
    if (!day_names || !day_names->reads(m_day_video_list, m_day_audio_list)) {
        log(info(QStringLiteral("names of day :: read here :: ") + QString::number(m_day_video_list.size())
                 + QStringLiteral(" videos ") + QString::number(m_day_audio_list.size()) + QStringLiteral(" sounds")));
        day_names = std::make_shared<const KWDayNames>(m_day_video_list, m_day_audio_list);
    }
    return *day_names;
}

const KWPlayerInferfaceController::CameraFiles &KWPlayerInferfaceController::camera_day() const
{
    // Asked at every seek, camera change and play, and by each panel the
    // change redraws: filtered once for the camera, the day and the names
    // they come from.
    const KWDayNames &names = names_of_day();
    if (camera_files.names == day_names && camera_files.camera_id == selected_camera_id
        && camera_files.day == selected_day)
        return camera_files;
    CameraFiles day{day_names, selected_camera_id, selected_day, {}, {}};
    // In the order they were recorded, which chaining follows: a repeated
    // hour's second run after its first, not between its minutes.
    for (const QFileInfo &fi : names.recorded_order(QString::number(selected_camera_id), false))
        if (passes_path_filter(fi))
            day.files.append(fi);
    day.timestamps = timestamps_of_camera();
    camera_files = std::move(day);
    return camera_files;
}

QFileInfoList KWPlayerInferfaceController::camera_video_files() const
{
    return camera_day().files;
}

QList<qint64> KWPlayerInferfaceController::day_timestamp_list() const
{
    return camera_day().timestamps;
}

QList<qint64> KWPlayerInferfaceController::timestamps_of_camera() const
{
    QList<qint64> out;
    // Every file that passes the filter lies in the selected day's folder.
    if (!QDate::fromString(selected_day, QStringLiteral("yyyy-MM-dd")).isValid())
        return out;
    // A day has 24 hour folders and thousands of minutes: each hour read once.
    QHash<QString, QTime> hours;
    // The selected camera's videos, in the list's order.
    for (const KWDayNames::Entry &entry : names_of_day().media_of(selected_camera_id)) {
        const QFileInfo &fi = entry.file;
        if (entry.audio || !passes_path_filter(fi))
            continue;
        const QString path = fi.filePath();
        RecordingPath parts;
        recording_path(path, &parts);
        const QString hour_text = parts.hour.toString();
        auto known = hours.constFind(hour_text);
        if (known == hours.cend())
            known = hours.insert(hour_text, QTime::fromString(hour_text, QStringLiteral("hhmmss")));
        const QTime hour = known.value();
        if (!hour.isValid())
            continue;
        // Hour folders hold many minute files: the segment starts at the
        // file's own time when its name carries one.
        const RecordingName &own = entry.name;
        out.append(own.valid ? own.ms_of_day() : hour.msecsSinceStartOfDay());
    }
    return out;
}

QVariantList KWPlayerInferfaceController::day_alarm_list_string() const
{
    QMap<QString, QVariantMap> groups;
    // A site's day holds thousands of alarm pictures: another camera's are
    // left before their place is asked, and the places looked at with the
    // lists are not looked at again.
    const QList<bool> *known = day_places.root == root_directory
                                   ? known_places(m_day_alarm_list, day_places.alarms, day_places.alarms_inside)
                                   : nullptr;
    const QString root = known ? QString() : canonical_root();
    for (qsizetype i = 0; i < m_day_alarm_list.size(); ++i) {
        const QFileInfo &fi = m_day_alarm_list.at(i);
        const QString fileName = fi.fileName();
        const RecordingName name = RecordingName::parse(fileName);
        if (name.valid && name.camera_id != selected_camera_id)
            continue;
        const QString path = fi.absoluteFilePath();
        if (!(known ? known->at(i) : lies_inside(root, path))) {
            log(warn(QStringLiteral("day alarm list string :: outside the recording folder :: ") + path));
            continue;
        }
        QString base = fileName;
        base.remove(QStringLiteral("-thumb"));
        base.remove(QStringLiteral(".jpg"));
        QVariantMap &g = groups[base];
        if (fileName.contains(QLatin1String("-thumb")))
            g.insert(QStringLiteral("thumbnail"), path);
        else
            g.insert(QStringLiteral("image"), path);
        g.insert(QStringLiteral("filename"), base + QStringLiteral(".jpg"));
        // With or without an alarm number: "3_10_20240501_093012.jpg" and
        // "3_20240501_093040-thumb.jpg" are both pictures of camera 3.
        if (name.valid) {
            const QString when = name.time_text();
            g.insert(QStringLiteral("cameraId"), name.camera);
            g.insert(QStringLiteral("alarmId"), name.alarm_id >= 0 ? QString::number(name.alarm_id) : QString());
            g.insert(QStringLiteral("datetime"), when);
            g.insert(QStringLiteral("severity"), QStringLiteral("medium"));
            g.insert(QStringLiteral("type"), when);
        }
    }
    QVariantList out;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        if (it.value().value(QStringLiteral("cameraId")).toString().toInt() == selected_camera_id)
            out.append(it.value());
    return out;
}

QVariantList KWPlayerInferfaceController::day_tags_list_string() const
{
    QVariantList out;
    // The tags read with the day's lists, off the GUI thread, while the
    // list is that one: three panels ask at each camera change, and each
    // file is deciphered from disk otherwise.
    const bool read = tags_read_for.size() == m_day_tag_list.size() && tags_read.size() == m_day_tag_list.size()
                      && (m_day_tag_list.isEmpty() || tags_read_for.constData() == m_day_tag_list.constData());
    for (qsizetype i = 0; i < m_day_tag_list.size(); ++i) {
        const QFileInfo &fi = m_day_tag_list.at(i);
        log(info(QStringLiteral("day_tags_list_string ") + fi.absoluteFilePath()));
        // The widget player reads the same tags the same way: one flat
        // object, or each of a "tags" array, those with a readable time.
        const QList<QJsonObject> tags = read ? tags_read.at(i) : KWFile::read_day_tag_objects(fi);
        if (tags.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Erreur de parsing JSON:") << QStringLiteral("no tag in ") + fi.fileName();
            continue;
        }
        for (const QJsonObject &o : tags) {
            const QJsonValue cam = o.value(QLatin1String("tag_cam_id"));
            if (!cam.isDouble() || cam.toInt() != selected_camera_id)
                continue;
            // The deciphered text is the user's own data: only its id
            // reaches the log.
            log(info(QStringLiteral("day_tags_list_string :: json value length ")
                     + QString::number(QJsonDocument(o).toJson(QJsonDocument::Compact).size()) + QStringLiteral(" tag_id ")
                     + o.value(QLatin1String("tag_id")).toVariant().toString()));
            out.append(o.toVariantMap());
        }
    }
    return out;
}

QStringList KWPlayerInferfaceController::day_audio_list_string() const
{
    QStringList out;
    for (const QFileInfo &fi : m_day_audio_list)
        out.append(fi.absoluteFilePath());
    return out;
}

QVariantList KWPlayerInferfaceController::day_preview_list_string() const
{
    // A site's camera has a preview a minute: those read with the lists are
    // handed out as they were made then, off the GUI thread.
    if (day_places.root == root_directory && day_places.previews.size() == m_day_preview_list.size()
        && (m_day_preview_list.isEmpty() || day_places.previews.constData() == m_day_preview_list.constData()))
        return day_places.preview_maps.value(selected_camera_id);
    return preview_maps(m_day_preview_list, canonical_root(), selected_camera_id).value(selected_camera_id);
}

QVariantList KWPlayerInferfaceController::day_preview_times() const
{
    QVariantList out;
    const QVariantList maps = day_preview_list_string();
    out.reserve(maps.size());
    for (const QVariant &m : maps)
        out.append(m.toMap().value(QStringLiteral("ms")).toLongLong());
    return out;
}

QStringList KWPlayerInferfaceController::day_preview_urls() const
{
    QStringList out;
    const QVariantList maps = day_preview_list_string();
    out.reserve(maps.size());
    for (const QVariant &m : maps)
        out.append(m.toMap().value(QStringLiteral("url")).toString());
    return out;
}

QFileInfoList KWPlayerInferfaceController::get_days_list(const QString &folder)
{
    log(info(QStringLiteral("get days list :: in directory ") + folder));
    QFileInfoList out;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return out;
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        if (!QDate::fromString(fi.fileName(), QStringLiteral("yyyy-MM-dd")).isValid())
            continue;
        log(info(QStringLiteral("get days list :: available dir days append ") + fi.absoluteFilePath()));
        out.append(fi);
    }
    return out;
}

QFileInfoList KWPlayerInferfaceController::kwnfo_with_multiple_directory(const QString &folder)
{
    QFileInfoList out;
    if (folder.isEmpty())
        return out;
    const QFileInfoList subs = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                          QDir::Name | QDir::IgnoreCase);
    QFileInfoList dirs;
    for (const QFileInfo &s : subs)
        if (s.isDir())
            dirs.append(s);
    log(info(QStringLiteral("kwnfo with multiple directory :: dir list count :: ") + QString::number(dirs.size())));
    for (const QFileInfo &s : subs) {
        if (!s.isDir()) {
            log(warn(QStringLiteral("kwnfo with multiple directory :: invalid dir :: ") + s.absoluteFilePath()));
            continue;
        }
        QDir d(s.absoluteFilePath());
        d.setNameFilters({QStringLiteral("*.kwnfo")});
        out += d.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    }
    return out;
}

int KWPlayerInferfaceController::check_timeline_type(const QString &folder)
{
    if (folder.isEmpty())
        return -1;
    QDir d(folder);
    d.setNameFilters({QStringLiteral("*.kwvideo")});
    const int count = int(d.entryList(QDir::Files).size());
    log(info(QStringLiteral("check_timeline_type :: file list count       : ") + QString::number(count)));
    return count == 0 ? 1 : 0;
}

bool KWPlayerInferfaceController::contains_file_name(const QFileInfoList &list, const QString &name)
{
    for (const QFileInfo &fi : list)
        if (fi.fileName() == name)
            return true;
    return false;
}

// ------------------------------------------------------------ cameras of a date

void KWPlayerInferfaceController::get_cameras_for_date_async(QString date)
{
    log(info(QStringLiteral("get cameras for date async")));
    const int request = ++cameras_request;
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool)
        return;
    const std::shared_ptr<TaskGuard> guard = task_guard;
    const QString root = root_directory;
    // Requests are never cancelled: a stale result is dropped on arrival.
    const QFuture<void> task = QtConcurrent::run(pool, [guard, date, root, request] {
        CamerasForDateResult result = get_cameras_for_date(date, root, regeneration_request(guard));
        guard->post([g = guard.get(), request, result = std::move(result)] {
            if (g->owner)
                g->owner->adopt_cameras_result(request, result);
        });
    });
    Q_UNUSED(task);
}

void KWPlayerInferfaceController::adopt_cameras_result(int request, const CamerasForDateResult &result)
{
    if (request != cameras_request)
        return;
    release_day();
    m_hash_camera_id_name = result.camera_names;
    m_day_video_list = result.video_files;
    m_day_alarm_list = result.alarm_files;
    m_day_tag_list = result.tag_files;
    m_day_audio_list = result.audio_files;
    m_day_preview_list = result.preview_files;
    day_names = result.names;
    tags_read_for = result.tag_files;
    tags_read = result.tag_objects;
    day_places = {result.root, result.alarm_files, result.preview_files, result.alarms_inside, result.preview_maps};
    if (result.index_unsaved)
        tell_index_not_saved(result.day_folder);
    else if (result.error.isEmpty())
        forget_index_told();
    if (!result.error.isEmpty())
        emit camerasForDateError(result.error);
    else
        emit camerasForDateReady(result.cameras);
}

CamerasForDateResult KWPlayerInferfaceController::get_cameras_for_date(KWPlayerInferfaceController *controller,
                                                                       const QString &date, const QString &root)
{
    return get_cameras_for_date(date, root,
                                controller ? regeneration_request(controller->task_guard) : RegenerationRequest());
}

CamerasForDateResult KWPlayerInferfaceController::get_cameras_for_date(const QString &date, const QString &root,
                                                                       const RegenerationRequest &regenerate)
{
    CamerasForDateResult result;
    QHash<int, QString> &names = result.camera_names;
    log(info(QStringLiteral("get cameras for date ") + date));
    const QString folder = root + QLatin1Char('/') + date;
    result.day_folder = folder;
    if (root.isEmpty()) {
        log(warn(QStringLiteral("get cameras for date :: main directory empty")));
        result.error = QStringLiteral("Le répertoire principal est vide.");
    } else {
        log(info(QStringLiteral("get cameras for date :: directory ") + root));
        log(info(QStringLiteral("get cameras for date :: date directory ") + folder));
        const QDir day(folder);
        if (!day.exists()) {
            log(warn(QStringLiteral("get cameras for date :: date directory ") + folder + QStringLiteral(" do not exist")));
            result.error = QStringLiteral("Le dossier ") + folder + QStringLiteral(" n'existe pas.");
        } else if (day.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
            log(warn(QStringLiteral("get cameras for date :: date directory ") + folder + QStringLiteral(" empty")));
            result.error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + folder;
        } else {
            {
                const KWDayLock lock(folder);
                QDir nfoDir(folder);
                nfoDir.setNameFilters({QStringLiteral("*.kwnfo")});
                const QFileInfoList nfos = nfoDir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                                                QDir::Name | QDir::IgnoreCase);
                int cameraFiles = 0;
                for (const QFileInfo &fi : nfos) {
                    if (fi.fileName().contains(QLatin1String("index"))) {
                        log(info(QStringLiteral("get cameras for date :: kwnfo index path ") + fi.filePath()));
                        names = KWFile::check_and_parse_nfo_file(fi, names);
                    } else {
                        ++cameraFiles;
                    }
                }
                const bool trusted = !names.isEmpty() && (nfos.size() == 1 || cameraFiles == names.size());
                if (!trusted) {
                    log(info(QStringLiteral("get cameras for date :: m_hash_camera_id_name.size() ::  ")
                             + QString::number(names.size())));
                    log(info(QStringLiteral("get cameras for date :: kwnfo_cam_count  ::  ") + QString::number(cameraFiles)));
                    for (const QFileInfo &fi : nfos) {
                        log(info(QStringLiteral("get cameras for date :: kwnfo path ") + fi.filePath()));
                        names = KWFile::check_and_parse_nfo_file(fi, names);
                    }
                    bool write = true;
                    if (names.isEmpty()) {
                        KWIndexManager manager;
                        const QFileInfoList deeper = manager.kwnfo_with_multiple_directory(folder);
                        log(info(QStringLiteral("get cameras for date :: KWNfo count ") + QString::number(deeper.size())));
                        for (const QFileInfo &fi : deeper) {
                            log(info(QStringLiteral("get cameras for date :: kwnfo path ") + fi.absoluteFilePath()));
                            names = KWFile::check_and_parse_nfo_file(fi, names);
                        }
                        if (names.isEmpty())
                            for (const QFileInfo &fi : deeper)
                                names = KWFile::check_and_parse_nfo_file_old_format(fi, names);
                        write = !names.isEmpty();
                    }
                    if (write)
                        KWFile::create_kwnfo_index_file(QFileInfo(folder + QStringLiteral("/index.kwnfo")), names);
                }
            }

            result.index_unsaved = fill_day_lists(folder + QLatin1Char('/'), &result.video_files, &result.alarm_files, &result.tag_files,
                           &result.audio_files, &result.preview_files, regenerate);
            // Grouped here, once, with the lists: the seeks and camera
            // changes of the GUI thread then search one camera's minutes.
            result.names = std::make_shared<const KWDayNames>(result.video_files, result.audio_files);
            for (const QFileInfo &fi : std::as_const(result.tag_files))
                result.tag_objects.append(KWFile::read_day_tag_objects(fi));
            // Where the pictures lie, links resolved, for the panels that
            // list them at each camera change.
            const QString resolved_root = QFileInfo(root).canonicalFilePath();
            result.root = root;
            PlacesInside places(resolved_root);
            for (const QFileInfo &fi : std::as_const(result.alarm_files))
                result.alarms_inside.append(places.inside(fi.absoluteFilePath()));
            result.preview_maps = preview_maps(result.preview_files, resolved_root, -1);

            QStringList ids;
            for (const QFileInfo &fi : std::as_const(result.video_files)) {
                const QString id = RecordingName::parse(fi.fileName()).camera;
                if (!id.isEmpty() && !ids.contains(id))
                    ids.append(id);
            }
            for (const QString &id : std::as_const(ids)) {
                const int key = id.toInt();
                if (!names.contains(key))
                    names.insert(key, QStringLiteral("Camera ") + id);
            }
            if (names.isEmpty())
                log(warn(QStringLiteral("get cameras for date :: no camera found")));
        }
    }
    // By camera number: a hash's order changes from one start to the next,
    // and with it the camera the player opens first.
    QList<int> numbers = names.keys();
    std::sort(numbers.begin(), numbers.end());
    for (const int number : std::as_const(numbers))
        result.cameras.append(names.value(number));
    return result;
}

// ------------------------------------------------------------ index regeneration

void KWPlayerInferfaceController::request_day_regeneration(const QString &day, const QString &digest)
{
    const QString key = QDir::cleanPath(day) + QLatin1Char('|') + digest;
    // Read again while its own rebuild runs or waits its turn (after
    // another day's run ended): that run's end reads it again.
    if (index_controller && index_controller->has_request(QDir::cleanPath(day))) {
        log(info(QStringLiteral("index of ") + day + QStringLiteral(" already being rebuilt")));
        return;
    }
    if (regenerated_digests.contains(key)) {
        log(warn(QStringLiteral("index of ") + day + QStringLiteral(" still out of date after its regeneration")));
        emit indexFailed(QDir::cleanPath(day), QStringLiteral("index toujours périmé après sa régénération"));
        return;
    }
    regenerated_digests.insert(key);
    // The day asked for: the widget player never sets the selected day.
    regenerate_day(QDir::cleanPath(day));
}

void KWPlayerInferfaceController::set_day_lists(const QFileInfoList &videos, const QFileInfoList &alarms,
                                                const QFileInfoList &tags, const QFileInfoList &audios,
                                                const QFileInfoList &previews)
{
    m_day_video_list = videos;
    m_day_alarm_list = alarms;
    m_day_tag_list = tags;
    m_day_audio_list = audios;
    m_day_preview_list = previews;
}

void KWPlayerInferfaceController::ensure_index_controller(bool)
{
    if (index_controller)
        return;
    index_controller = new KWIndexController(this);
    // Each run names its own folder: a run asked for while another was busy
    // ends later, for its own day.
    connect(index_controller, &KWIndexController::finished, this, [this](QString path) {
        log(info(QStringLiteral("finished regenerate index :: ") + path));
        emit dayIndexGenerated(QDir::cleanPath(path));
    });
    // A run with a failed day ends failed: its end is no success to show.
    connect(index_controller, &KWIndexController::allFinished, this,
            [this] { emit indexGenerated(!std::exchange(rebuild_failed, false)); });
    connect(index_controller, &KWIndexController::dayFailed, this,
            [this](QString day, KWIndexManager::Failure why, QString message) {
                log(info(QStringLiteral("failed to regenerate index :: ") + message));
                rebuild_failed = true;
                if (why == KWIndexManager::Failure::NotSaved)
                    tell_unsaved_once(message);
                else
                    show_index_warning(message);
                emit indexFailed(QDir::cleanPath(day), message);
            });
}

void KWPlayerInferfaceController::regenerate_index()
{
    ensure_index_controller(false);
    emit startIndexGeneration();
    log(info(QStringLiteral("start regenerate full index :: ") + root_directory));
    index_controller->regenerate(root_directory);
}

void KWPlayerInferfaceController::regenerate_index_for_current_date()
{
    if (QThread::currentThread() != thread()) {
        const std::shared_ptr<TaskGuard> guard = task_guard;
        guard->post([g = guard.get()] {
            if (g->owner)
                g->owner->regenerate_index_for_current_date();
        });
        return;
    }
    regenerate_day(day_folder());
}

void KWPlayerInferfaceController::regenerate_day(const QString &folder)
{
    ensure_index_controller(true);
    emit startIndexGeneration();
    log(info(QStringLiteral("start regenerate index for current date :: ") + folder));
    index_controller->regenerate(folder);
}

// ------------------------------------------------------------ playback

bool KWPlayerInferfaceController::change_camera(const QFileInfo &file)
{
    const QString path = file.filePath();
    log(info(QStringLiteral("change camera :: ") + path));
    if (!path.contains(QLatin1String(".kwvideo")) && !path.contains(QLatin1String(".kwaudio")))
        return false;
    const QString wanted = QString::number(selected_videostream);
    if (kwstream_reader && kwstream_reader->stream_id() == wanted) {
        log(info(QStringLiteral("change camera :: continue decoding :: filename ") + path));
        const QString direction = playback_rate < 0 ? QStringLiteral("previous") : QStringLiteral("next");
        if (!kwstream_reader->continue_read(path, wanted, true, direction))
            return false;
        current_file = path;
        play_state = 1;
        return true;
    }
    if (canvas)
        canvas->set_ending();
    log(info(QStringLiteral("change camera :: init decoder :: ") + path));
    if (!kwstream_reader) {
        log("[ERROR] Kwplayer Display :: change camera :: global reader is null");
        return false;
    }
    QString seek = path;
    if (seek.contains(QLatin1String(".kwvideo")))
        seek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    else
        seek.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
    if (!kwstream_reader->init_displayer_for_stream(QFileInfo(seek), wanted, camera_video_files())) {
        play_state = 0;
        return false;
    }
    play_state = 1;
    current_file = path;
    if (canvas) {
        canvas->setStream_start(true);
        canvas->set_text_overlay(true);
        canvas->set_text_overlay_size(QStringLiteral("normal"));
        canvas->set_overlaytext(selected_camera_name);
    }
    kwstream_reader->read_forward();
    emit startRead();
    return true;
}

bool KWPlayerInferfaceController::timeline_get_datetime(const QString &timestamp, int camera_id)
{
    log(info(QStringLiteral("timeline send click get datetime :: time ") + timestamp + QStringLiteral(" // camera_id ")
             + QString::number(camera_id) + QStringLiteral(" // approx 0")));
    if (m_day_video_list.isEmpty() && m_day_audio_list.isEmpty()) {
        log(warn(QStringLiteral("timeline get datetime :: medialist is empty")));
        return false;
    }
    const QFileInfo found = recording_at(seek_time(timestamp), camera_id);
    if (found.filePath().isEmpty()) {
        log(warn(QStringLiteral("timeline get datetime :: file not found")));
        return false;
    }
    return change_camera(found);
}

QFileInfo KWPlayerInferfaceController::recording_at(const QDateTime &target, int camera_id) const
{
    const QString remove = info(QStringLiteral("timeline get datetime :: remove "));
    if (camera_id == -1) {
        // No camera chosen: the first recording that can be played, videos
        // then sounds, names the camera.
        bool named = false;
        for (const QFileInfoList *list : {&m_day_video_list, &m_day_audio_list}) {
            for (const QFileInfo &entry : *list) {
                const RecordingName name = RecordingName::parse(entry.fileName());
                if (name.valid && playable(entry, remove, true)) {
                    camera_id = name.camera_id;
                    named = true;
                    break;
                }
            }
            if (named)
                break;
        }
    }
    if (!target.isValid())
        return {};
    // A name's clock reading stands at most an hour from the moment it
    // names (a clock change): the names farther from the target's reading
    // than that and a file's span cannot hold it, and are not read as local
    // times, a date-time parse each.
    const qint64 day_ms = 24 * 3600 * 1000;
    const QDateTime local = target.toLocalTime();
    const qint64 target_reading = local.date().toJulianDay() * day_ms + local.time().msecsSinceStartOfDay();
    const qint64 reach = qint64(file_span_seconds) * 1000 + 3600 * 1000;
    // The camera's videos then sounds, in the lists' order; only the minute
    // that holds the time is looked at on disk.
    for (const KWDayNames::Entry &entry : names_of_day().media_of(camera_id)) {
        if (!entry.name.valid)
            continue;
        const qint64 reading = entry.name.date.toJulianDay() * day_ms + entry.name.ms_of_day();
        if (reading > target_reading + 3600 * 1000 || reading < target_reading - reach)
            continue;
        // Whole date-times: the minute that starts at 23:59 ends on the next
        // day, and a time-of-day comparison would never find it.
        const QDateTime start = entry.name.start();
        if (!start.isValid())
            continue;
        if (start <= target && target < start.addSecs(file_span_seconds) && playable(entry.file, remove, true))
            return entry.file;
    }
    return {};
}

void KWPlayerInferfaceController::set_kwstream_reader_read_timestamp(QString timestamp)
{
    const QString cam = QString::number(selected_camera_id);
    const QDate day = QDate::fromString(selected_day, QStringLiteral("yyyy-MM-dd"));
    QString t;
    // A date and time by its form: one that a clock change skips here is
    // still not a number of milliseconds.
    const bool full = timestamp.size() == 14
                      && QDate::fromString(timestamp.left(8), QStringLiteral("yyyyMMdd")).isValid()
                      && QTime::fromString(timestamp.mid(8), QStringLiteral("HHmmss")).isValid();
    const QTime clock = QTime::fromString(timestamp, QStringLiteral("HHmmss"));
    if (full) {
        t = timestamp;
        log(info(QStringLiteral("set kwstream reader read timestamp ") + timestamp + QStringLiteral(" for camera ") + cam));
    } else if (clock.isValid()) {
        t = QDateTime(day, clock).toString(QStringLiteral("yyyyMMddHHmmss"));
        log(info(QStringLiteral("set kwstream reader create timestamp from time ") + t + QStringLiteral(" for camera ") + cam));
    } else if (!timestamp.isEmpty()) {
        bool ok = false;
        qint64 ms = timestamp.toLongLong(&ok);
        if (!ok || ms < 0)
            ms = 0;
        // A time of day as the day bar reads it: the clock reading, not the
        // time elapsed since midnight, which differs by an hour on the days
        // the clock changes.
        const qint64 day_ms = 24 * 3600 * 1000;
        t = QDateTime(day.addDays(ms / day_ms), QTime::fromMSecsSinceStartOfDay(int(ms % day_ms)))
                .toString(QStringLiteral("yyyyMMddHHmmss"));
        log(info(QStringLiteral("set kwstream reader create timestamp from ms ") + t + QStringLiteral(" for camera ") + cam));
    } else if (m_day_video_list.isEmpty()) {
        log(QStringLiteral("[ERROR] KWPlayer Interface Controller :: file liste empty for camera ") + cam);
    } else {
        // The first play of a day starts at the selected camera's own first
        // file; another camera's first minute may hold nothing of it.
        const QFileInfoList own = camera_video_files();
        const QFileInfo first = own.isEmpty() ? m_day_video_list.constFirst() : own.constFirst();
        log(info(QStringLiteral("set kwstream reader create from first file ") + first.fileName()
                 + QStringLiteral(" for camera ") + cam));
        const RecordingName name = RecordingName::parse(first.fileName());
        if (name.valid) {
            t = QDateTime(day, name.time).toString(QStringLiteral("yyyyMMddHHmmss"));
            log(info(QStringLiteral("set kwstream reader create timestamp from time ") + t + QStringLiteral(" for camera ")
                     + cam));
        }
    }
    if (t.isEmpty()) {
        log(warn(QStringLiteral("set kwstream reader read from empty timestamp")));
        return;
    }
    const bool found = timeline_get_datetime(t, selected_camera_id);
    if (current_file.isEmpty()) {
        log(warn(QStringLiteral("set kwstream reader read on empty file")));
        kwstream_reader->stop();
        set_play_state(0);
        if (canvas)
            canvas->set_disconnecting(true);
        return;
    }
    if (!found) {
        log(warn(QStringLiteral("fail to get datetime")));
        return;
    }
    kwstream_reader->set_read_timestamp(t);
    set_play_state(1);
    emit startRead();
}

bool KWPlayerInferfaceController::is_playing() const
{
    const QTimer *timer = kwstream_reader ? kwstream_reader->timer() : nullptr;
    return timer && timer->isActive() && !kwstream_reader->is_paused() && !kwstream_reader->at_end()
           && !current_file.isEmpty();
}

QString KWPlayerInferfaceController::time_to_resume() const
{
    return read_day == selected_day ? read_time : QString();
}

void KWPlayerInferfaceController::start_button()
{
    log(info(QStringLiteral("start button")));
    if (play_state == 2 && !current_file.isEmpty()) {
        kwstream_reader->toggle_pause();
        play_state = 1;
        return;
    }
    // Play while playing: a second seek would take the minute up again from
    // its file (the camera change and the seek have already started it).
    if (play_state == 1 && is_playing()) {
        log(info(QStringLiteral("start button :: already playing at ") + read_time));
        return;
    }
    // A seek that finds nothing leaves the engine stopped, and says so.
    set_kwstream_reader_read_timestamp(time_to_resume());
    play_state = is_playing() ? 1 : 0;
    if (play_state == 0)
        emit stopRead();
}

void KWPlayerInferfaceController::set_selected_camera(QString camera)
{
    selected_camera_name = camera;
    selected_camera_id = -1;
    current_file.clear();
    for (auto it = m_hash_camera_id_name.cbegin(); it != m_hash_camera_id_name.cend(); ++it)
        if (it.value() == camera)
            selected_camera_id = it.key();
    videostreams_list.clear();
    kwstream_reader->stop();
    play_state = 0;
    if (canvas)
        canvas->set_disconnecting(true);
    emit dataChanged();
    if (!time_to_resume().isEmpty()) {
        log(info(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" at read time ") + read_time));
        set_kwstream_reader_read_timestamp(read_time);
        play_state = is_playing() ? 1 : 0;
    } else {
        log(warn(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" to empty read time ") + read_time));
        if (canvas)
            canvas->set_disconnecting(true);
    }
}

void KWPlayerInferfaceController::set_selected_videostream(int idstream)
{
    selected_videostream = idstream;
    log(info(QStringLiteral("set video stream id to ") + QString::number(idstream) + QStringLiteral(" at read time ")
             + read_time));
    set_kwstream_reader_read_timestamp(time_to_resume());
    play_state = is_playing() ? 1 : 0;
}

void KWPlayerInferfaceController::open_snapshot(bool full)
{
    if (!canvas)
        return;
    // Captioned like the live snapshots; nothing is uploaded without a
    // session and an address.
    // The player hands its pictures over itself: when no decoded frame is
    // kept for a full-size copy, the picture as shown stands in.
    // Named after the picture's time, read before the caption replaces it.
    const QString name = canvas->get_error_message() + QStringLiteral(".jpg");
    QImage picture = full ? canvas->get_snapshot_full() : QImage();
    if (picture.isNull())
        picture = canvas->get_snapshot();
    auto *viewer = new AlarmViewer(picture, name);
    viewer->show();
}

void KWPlayerInferfaceController::snapshot_full_button()
{
    open_snapshot(true);
}

void KWPlayerInferfaceController::snapshot_button()
{
    open_snapshot(false);
}

void KWPlayerInferfaceController::set_next_file()
{
    set_file(QStringLiteral("next"));
}

void KWPlayerInferfaceController::set_previous_file()
{
    set_file(QStringLiteral("previous"));
}

void KWPlayerInferfaceController::set_file(const QString &direction)
{
    if (current_file.isEmpty()) {
        log(warn(QStringLiteral("set file :: current file empty :: ") + current_file));
        return;
    }
    log(info(QStringLiteral("set file :: current file :: ") + current_file));
    const QFileInfo current(current_file);
    const RecordingName own = RecordingName::parse(current.fileName());
    const QString camera = own.camera;
    const QDateTime start = own.start();
    if (!start.isValid())
        return;
    const bool next = direction.contains(QLatin1String("next"));
    // Date and time move together: the minute after 23:59:30 is on the next day.
    const QDateTime moved = start.addSecs(next ? file_span_seconds : -file_span_seconds);

    QString extension;
    bool audio = false;
    if (current_file.contains(QLatin1String(".kwvideo"))) {
        extension = QStringLiteral(".kwvideo");
    } else if (current_file.contains(QLatin1String(".kwaudio"))) {
        extension = QStringLiteral(".kwaudio");
        audio = true;
    } else {
        return;
    }
    // The camera's own recordings of the list played (videos or sounds), in
    // the list's order: chaining never walks the other cameras' day.
    QList<KWDayNames::Entry> own_media = names_of_day().media_of(own.camera_id);
    own_media.removeIf([audio](const KWDayNames::Entry &e) { return e.audio != audio; });
    const QString candidate = RecordingName::file_name(camera, moved, extension);
    QString chosen;
    // The listed neighbour itself (with hour folders it shares the current
    // file's folder), when it can be played: a minute whose index file has
    // gone is passed over like any other unplayable entry.
    QString listed;
    if (moved.date() == start.date()) {
        for (const KWDayNames::Entry &entry : std::as_const(own_media))
            if (entry.file.fileName() == candidate && QFileInfo::exists(index_file_of(entry.file))) {
                listed = entry.file.filePath();
                break;
            }
    }
    if (!listed.isEmpty()) {
        chosen = listed;
    } else if (moved.date() != start.date()) {
        // Across midnight the neighbour lives in the other day's folder, if
        // that day was recorded at all.
        const QDir otherDay(current.dir().absolutePath() + QStringLiteral("/../../")
                            + moved.date().toString(QStringLiteral("yyyy-MM-dd")));
        for (const QFileInfo &sub : otherDay.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QFileInfo f(sub.absoluteFilePath() + QLatin1Char('/') + candidate);
            if (f.exists() && QFileInfo::exists(index_file_of(f))) {
                chosen = QDir::cleanPath(f.absoluteFilePath());
                break;
            }
        }
    } else {
        log(info(QStringLiteral("set file :: day video list NOT contain ") + candidate));
        // Only the recordings that decide are looked at on disk: one that
        // cannot be played is passed over as if it were not listed.
        const QString remove = info(QStringLiteral("set file :: remove "));
        QString best;
        QDateTime bestTime;
        for (const KWDayNames::Entry &entry : std::as_const(own_media)) {
            const RecordingName &p = entry.name;
            if (!p.valid || p.camera != camera)
                continue;
            const QDateTime when = p.start();
            if (!when.isValid())
                continue;
            if (next) {
                if (when > start && playable(entry.file, remove, false)) {
                    best = entry.file.filePath();
                    break;
                }
            } else if (when >= start) {
                if (playable(entry.file, remove, false))
                    break;
            } else if ((best.isEmpty() || when > bestTime) && playable(entry.file, remove, false)) {
                best = entry.file.filePath();
                bestTime = when;
            }
        }
        chosen = best;
    }
    if (chosen.isEmpty()) {
        log(info(QStringLiteral("set file :: no file ") + (next ? QStringLiteral("after ") : QStringLiteral("before "))
                 + current.fileName()));
        return;
    }
    log(info(QStringLiteral("set file :: new file :: ") + chosen));
    if (play_state == 1) {
        const QString d = playback_rate <= 0 ? QStringLiteral("previous") : QStringLiteral("next");
        if (kwstream_reader->continue_read(chosen, QString::number(selected_videostream), true, d))
            current_file = chosen;
    } else if (play_state == 2) {
        if (kwstream_reader->continue_read(chosen, QString::number(selected_videostream), true, direction))
            current_file = chosen;
    }
}
