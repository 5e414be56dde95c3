#include "transmission/KW_Transcode_log.h"

#include "app/Digest.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/OwnerOnlyFile.h"
#include "app/ThreadRelease.h"
#include "transmission/SourceNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const open_failed = "[INFO] RODavidadiz Log ::jsonObject :: Couldn't open save file. ";

// How long a thread other than the GUI's waits for its change to be on
// disk (and a caller of when_written for its answer), and a quit for what
// is left to write.
constexpr int kWrittenWaitMs = 10000;

// An inotify watch of the journal's folder: whether anything happened to
// the journal's name there since the last look. The folders above it, up
// to the home, are watched for the name that leads down to it: the profile's
// folder moved aside and another put in its place leaves the folder
// watched unchanged, elsewhere. Reading the kernel's queue never waits and
// never touches a disk. Without a watch (none to be had) the journal is
// looked at every time.
class FolderWatch
{
public:
    FolderWatch() = default;
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;
    ~FolderWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // What the kernel told of the journal since the last look.
    enum class News {
        None,  // nothing happened to it
        Maybe, // not watched yet, the watch lost, the kernel's queue full,
               // no watch to be had: the file tells whether it changed
        Named, // an event named it: another hand's, once the writer took
               // its own rewrite's
    };

    // What may have happened to the journal at `path` since the last call:
    // Maybe when not watched yet (the watch is set first, so that a change
    // after the look that follows is told), when a watch was lost, a folder
    // on the way to it changed, or the kernel's queue overflowed.
    News news(const QString &path)
    {
        if (fd < 0 && !tried) {
            tried = true;
            fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0)
                log(QStringLiteral("[WARNING] RODavidadiz Log :: journal watch :: none (%1), the journal is looked at "
                                   "at every operation")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (fd < 0)
            return News::Maybe;
        News told = take(path);
        if (path != watched || lost) {
            watch(path);
            told = std::max(told, News::Maybe);
        }
        return told;
    }

    // Takes what the kernel has queued: Named when any of it named the
    // journal at `path`, else Maybe when a watch was lost, a folder on the
    // way changed, or the queue overflowed.
    News take(const QString &path)
    {
        if (fd < 0)
            return News::Maybe;
        const QByteArray name = QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        News told = News::None;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return told;
            for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event)) + ssize_t(event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    told = std::max(told, News::Maybe);
                    continue;
                }
                // Of a watch let go before: said at once by what replaced it.
                const auto way = std::find_if(ways.cbegin(), ways.cend(),
                                              [event](const Way &w) { return w.wd == event->wd; });
                if (event->wd != wd && way == ways.cend())
                    continue;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    // A folder went (removed, moved, unmounted): all
                    // watched again at the next look.
                    lost = true;
                    told = std::max(told, News::Maybe);
                } else if (event->wd == wd) {
                    if (event->len > 0 && name == event->name)
                        told = News::Named;
                } else if (event->len > 0 && way->next == event->name) {
                    // The folder on the way down was moved, removed or
                    // made: the journal's folder may be another one now.
                    lost = true;
                    told = std::max(told, News::Maybe);
                }
            }
        }
    }

private:
    // Watches the journal's folder and the folders above it up to the
    // home; a folder not made yet is tried again at the next look.
    void watch(const QString &path)
    {
        if (wd >= 0)
            inotify_rm_watch(fd, wd);
        for (const Way &way : std::as_const(ways))
            inotify_rm_watch(fd, way.wd);
        ways.clear();
        watched = path;
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        wd = inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                               IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                                   | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        lost = wd < 0;
        const QString home = QDir::homePath();
        QString below = folder;
        while (below.startsWith(home + QLatin1Char('/'))) {
            const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
            const QString above = below.left(slash);
            const int way = inotify_add_watch(fd, QFile::encodeName(above).constData(),
                                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
                                                  | IN_MOVE_SELF | IN_ONLYDIR);
            if (way < 0)
                lost = true;
            else
                ways.append({way, QFile::encodeName(below.mid(slash + 1))});
            below = above;
        }
    }

    // A folder above the journal's, and the name in it that leads down.
    struct Way
    {
        int wd;
        QByteArray next;
    };

    int fd = -1;
    bool tried = false;
    int wd = -1;
    QList<Way> ways;
    // A watch could not be set or was lost: all set again at the next look.
    bool lost = true;
    QString watched;
};

// The journal as this process holds it: read once, changed in memory, and
// written by one writer thread that takes every change made meanwhile in
// one rewrite. A Send of a thousand files or a burst of results is one
// rewrite and one sync, never one per file and field, and no disk wait
// holds the GUI thread or the lock the uploaders take per minute. A file
// changed by another hand (another process, an older version) is read
// again, unless this process still has changes to write over it.
struct Journal
{
    QMutex lock;
    QWaitCondition work;    // the writer: a change to write
    QWaitCondition written; // a waiter: a rewrite ended
    QString path;           // the file `root` is of
    QJsonObject root;
    bool loaded = false;
    // The file as last read or written here: any other change of it makes
    // the next reader read it again.
    struct stat seen = {};
    bool seen_exists = false;
    // The kernel tells when the journal's folder changes: the file is
    // looked at again then only, not at every operation of the GUI thread.
    FolderWatch watch;
    // News of the file the writer took with its own rewrite's, that was
    // not its own: the file is read again.
    bool look_again = false;
    // Found damaged when read: set aside before the first change.
    bool damaged = false;
    quint64 changed = 0; // counts changes
    quint64 taken = 0;   // the latest change the writer has taken
    quint64 written_through = 0; // the latest change whose rewrite ended
    quint64 ok_through = 0;      // the latest change on disk
    // The sources changed since the last rewrite that was on disk.
    QSet<QString> unsaved;

    bool writer_started = false;
    // The quit asked the writer to end: it writes what is left, then ends.
    bool stopping = false;
    bool writer_ended = false;
    // While a Send lays its rows down, its changes wait to go in one
    // rewrite when it is through; a change someone waits for (an uploader's
    // accepted minute, when_written) goes at once all the same.
    int held = 0;
    quint64 wanted = 0; // the latest change waited for
};

Journal &journal()
{
    // Never destroyed: the writer and the uploaders may still be at it as the
    // process ends.
    static Journal *const state = new Journal;
    return *state;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool stat_of(const QString &path, struct stat *info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

// Under the journal's lock.
QString set_aside_journal()
{
    const QString path = KW_Transcode_log::journal_path();
    QFile file(path);
    // One that is there but cannot be read (its rights changed, a folder in
    // its place) would be taken for an empty journal and replaced unseen.
    const bool unreadable = !file.open(QIODevice::ReadOnly);
    if (unreadable) {
        if (!QFileInfo::exists(path))
            return QString();
    } else {
        const QByteArray content = file.readAll();
        file.close();
        if (content.trimmed().isEmpty())
            return QString();
        QJsonParseError error{};
        if (QJsonDocument::fromJson(content, &error).isObject() && error.error == QJsonParseError::NoError)
            return QString();
    }
    const QString what = unreadable ? QStringLiteral("unreadable journal") : QStringLiteral("damaged journal");
    // Dated to the second, numbered past a name already taken: an older
    // damaged journal set aside is never overwritten.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: ") + what + QStringLiteral(" :: cannot set aside ") + path);
        return QString();
    }
    log(QStringLiteral("[ERROR] RODavidadiz Log :: ") + what + QStringLiteral(" :: set aside as ") + aside
        + QStringLiteral(", a new journal is started"));
    Journal &j = journal();
    j.seen_exists = false;
    j.damaged = false;
    emit KW_Transcode_log::notifier()->journal_set_aside(aside);
    return aside;
}

// Reads the file into `j.root`. One that cannot be parsed (cut by a full
// disk or a copy, edited by hand) is empty to a reader; the first change
// (`damaged`) keeps it aside first under a dated name, so that nothing it
// still held is lost unseen, and starts anew. Under the lock.
void read_file(Journal &j)
{
    j.root = QJsonObject();
    j.damaged = false;
    QFile file(j.path);
    QByteArray content;
    j.seen_exists = stat_of(j.path, &j.seen);
    if (!file.open(QIODevice::ReadOnly))
        log(open_failed);
    else
        content = file.readAll();
    if (content.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        j.root = doc.object();
        return;
    }
    log(QStringLiteral("[ERROR] RODavidadiz Log :: read journal :: damaged journal (%1 at %2) ")
            .arg(error.errorString())
            .arg(error.offset)
        + j.path);
    j.damaged = true;
}

bool on_gui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Asks the writer for every change up to `change`, a Send's hold or not.
// Under the lock.
void want_written(Journal &j, quint64 change)
{
    if (change <= j.wanted)
        return;
    j.wanted = change;
    j.work.wakeOne();
}

// Waits, with a bound, until every change up to `change` was taken and its
// rewrite ended; whether it is on disk. A disk that does not answer within
// the bound is logged, by `who`, and taken as not written. Under the lock.
bool wait_written(Journal &j, quint64 change, int bound_ms, const char *who)
{
    want_written(j, change);
    QDeadlineTimer deadline(bound_ms);
    while (j.written_through < change && !j.writer_ended)
        if (!j.written.wait(&j.lock, deadline))
            break;
    if (j.written_through < change && !j.writer_ended)
        log(QStringLiteral("[ERROR] RODavidadiz Log :: %1 :: the journal's rewrite did not end within %2 ms (the disk "
                           "does not answer), taken as not written")
                .arg(QLatin1String(who))
                .arg(bound_ms));
    return j.ok_through >= change;
}

// The journal of the current home, held in memory: read again when the
// file was changed by another hand and nothing of this process waits to be
// written over it. Under the lock.
void make_current(Journal &j)
{
    const QString path = KW_Transcode_log::journal_path();
    if (path != j.path) {
        // Another home (a test's, a profile switched): what the previous
        // one still had to write goes first, where it belongs.
        if (j.loaded && j.changed != j.written_through)
            wait_written(j, j.changed, kWrittenWaitMs, "another home");
        j.path = path;
        j.loaded = false;
        j.unsaved.clear();
    }
    // This process's changes, waiting or being written, go over whatever is
    // there; nothing happened to the file since the last look, it is as
    // seen.
    if (j.loaded && j.changed != j.written_through)
        return;
    const bool told = std::exchange(j.look_again, false);
    const FolderWatch::News news = j.watch.news(path);
    if (j.loaded && !told && news == FolderWatch::News::None)
        return;
    // Named by the kernel (this process's own rewrites are the writer's to
    // take), the file is read again whatever its inode, size and time say:
    // another hand's write in place within a tick of a coarse clock keeps
    // all three.
    struct stat now = {};
    const bool exists = stat_of(path, &now);
    if (j.loaded && !told && news == FolderWatch::News::Maybe && exists == j.seen_exists
        && (!exists || same_file(now, j.seen)))
        return;
    read_file(j);
    j.loaded = true;
}

bool write_file(const QString &path, const QByteArray &content, struct stat *written)
{
    // The journal may be the first thing the transmission side writes (an
    // own recording or a picture sent from a new profile): it makes its
    // folder.
    if (!KW_Transcode_log::make_transmission_folder()) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: no folder ")
            + KW_Transcode_log::transmission_folder());
        return false;
    }
    // Written beside and renamed over the old file: a crash mid-write leaves
    // the previous journal, never a cut one. The transmission keys it holds
    // are for its owner only.
    QSaveFile file(path);
    // Unbuffered: a write cut short (a full disk) shows in write()'s count.
    // Through the buffer the short flush went unseen and the commit put a
    // cut journal in place of the whole one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: ") + file.errorString());
        return false;
    }
    OwnerOnlyFile::make_open_file_private(file.handle());
    // The file as written, known before it takes the journal's name: a
    // change by another hand after the rename differs from it.
    if (file.write(content) != content.size() || ::fstat(file.handle(), written) != 0 || !file.commit()) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: ") + file.errorString());
        return false;
    }
    return true;
}

void writer_loop()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    for (;;) {
        while ((j.taken == j.changed || (j.held > 0 && j.wanted <= j.taken)) && !j.stopping)
            j.work.wait(&j.lock);
        // At the quit a Send's held changes go too: nothing comes after.
        if (j.taken == j.changed) {
            j.writer_ended = true;
            j.written.wakeAll();
            return;
        }
        const quint64 change = j.changed;
        const QString path = j.path;
        const QJsonObject root = j.root; // shared, not copied: the next change detaches it
        const QSet<QString> sources = j.unsaved;
        j.taken = change;
        locker.unlock();
        const QByteArray content = QJsonDocument(root).toJson(QJsonDocument::Indented);
        struct stat written = {};
        const bool ok = write_file(path, content, &written);
        // The kernel's news of this rename is this rewrite's own: taken
        // here, so that the GUI thread does not look at the file again for
        // it. Another hand's change since shows in the file as it now is.
        locker.relock();
        const bool news = j.watch.take(path) != FolderWatch::News::None;
        locker.unlock();
        struct stat now = {};
        const bool another_hand = news && (!ok || !stat_of(path, &now) || !same_file(now, written));
        locker.relock();
        j.look_again = j.look_again || another_hand || (news && path != j.path);
        j.written_through = change;
        if (ok) {
            j.ok_through = change;
            if (path == j.path) {
                j.seen = written;
                j.seen_exists = true;
                for (const QString &source : sources)
                    j.unsaved.remove(source);
            }
        }
        // A rewrite that failed with nothing changed since: the disk's
        // journal is the truth again, as a restart would find it (a change
        // made meanwhile is written with it at the next rewrite).
        if (!ok && path == j.path && j.changed == change)
            j.loaded = false;
        j.written.wakeAll();
        const quint64 ok_through = j.ok_through;
        locker.unlock();
        emit KW_Transcode_log::notifier()->journal_written(change, ok_through);
        locker.relock();
        if (!ok && path == j.path) {
            // Said once per rewrite that failed: the page marks the rows
            // whose sources a restart would not take up again.
            const QStringList told(sources.cbegin(), sources.cend());
            locker.unlock();
            log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: not written, %1 source(s) not on record")
                    .arg(told.size()));
            emit KW_Transcode_log::notifier()->journal_not_written(told);
            locker.relock();
        }
    }
}

// The quit's stop (ReleasedThreads): the writer writes what is left and ends,
// waited for within the disk's share of the quit.
void stop_writer()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    j.stopping = true;
    j.work.wakeAll();
}

void flush_at_quit()
{
    // What the quit's share for the disk leaves, not a share of its own:
    // its writer was waited for in that share already, and a disk whose
    // syncs never return would take a second one past the quit's bound.
    KW_Transcode_log::flush(int(qMax<qint64>(0, ReleasedThreads::disk_share().remainingTime())));
}

// One change of the journal, made in memory under the lock: `change`
// returns whether it changed anything (nothing is written otherwise) and
// names the source it changed. The GUI thread goes on at once; another
// thread waits, with a bound, for its change to be on disk and says so.
bool change_journal(const QString &source, const std::function<bool(QJsonObject &)> &change)
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    make_current(j);
    if (j.damaged)
        set_aside_journal(); // its content is gone from `root` already
    j.damaged = false;
    if (!change(j.root))
        return true;
    ++j.changed;
    if (!source.isEmpty())
        j.unsaved.insert(source);
    const quint64 mine = j.changed;
    if (!j.writer_started) {
        j.writer_started = true;
        // Lives as long as the process: the quit asks it to end once what
        // is left is written.
        QThread *writer = QThread::create(writer_loop);
        writer->setObjectName(QStringLiteral("transmission journal writer"));
        writer->start();
        qAddPostRoutine(flush_at_quit);
        // Outside the lock: known while the quit already runs, it is asked
        // to stop at once, which takes the lock.
        locker.unlock();
        ReleasedThreads::add(writer, stop_writer, ReleasedThreads::AtQuit::WithinBound);
        locker.relock();
    }
    j.work.wakeOne();
    if (on_gui_thread())
        return true; // a failure is told by journal_not_written
    return wait_written(j, mine, kWrittenWaitMs, "change");
}

// One change of an existing source's entry; `*known` says whether the
// source had one (nothing is changed otherwise).
bool change_entry(const QString &source, bool *known, const std::function<bool(QJsonObject &)> &change)
{
    *known = true;
    return change_journal(source, [&](QJsonObject &root) {
        *known = root.contains(source);
        if (!*known)
            return false;
        QJsonObject entry = root.value(source).toObject();
        if (!change(entry))
            return false;
        root.insert(source, entry);
        return true;
    });
}

QJsonObject read_journal()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    make_current(j);
    return j.root;
}

} // namespace

void KW_Transcode_log::write_log(const QString &folder, const QString &message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    // The text log beside the files is a log like the program's: a server's
    // answer copied into it is masked the same way.
    const QByteArray line = (QStringLiteral("[") + stamp + QStringLiteral("] ") + LogRedaction::redact_log_line(message)
                             + QStringLiteral(" \r\n\n"))
                                .toUtf8();
    // Owner-only like the program's log, and never written through a link.
    const int fd = OwnerOnlyFile::open_private(folder + QLatin1Char('/') + Http_singleton::instance()->get_log_file_name(),
                                               O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    file.write(line);
    file.close();
}

QString KW_Transcode_log::journal_path()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_dir_name()
        + QStringLiteral("/KWTRANSMISSION_FILES/.transmission_log.json");
}

QString KW_Transcode_log::lock_path()
{
    return journal_path() + QStringLiteral(".lock");
}

QJsonDocument KW_Transcode_log::jsonObject()
{
    return QJsonDocument(read_journal());
}

KW_Transcode_log *KW_Transcode_log::notifier()
{
    // Never destroyed: a worker thread may still write as the process ends.
    static KW_Transcode_log *const instance = new KW_Transcode_log;
    return instance;
}

QString KW_Transcode_log::set_aside_damaged_journal()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    make_current(j);
    const QString aside = set_aside_journal();
    if (!aside.isEmpty())
        j.root = QJsonObject();
    return aside;
}

bool KW_Transcode_log::json_save(const QJsonDocument &doc)
{
    return change_journal(QString(), [&doc](QJsonObject &root) {
        root = doc.object();
        return true;
    });
}

void KW_Transcode_log::hold_writes()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    ++j.held;
}

void KW_Transcode_log::release_writes()
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    if (j.held > 0 && --j.held == 0)
        j.work.wakeOne();
}

void KW_Transcode_log::when_written(QObject *context, const std::function<void(bool)> &done)
{
    Journal &j = journal();
    quint64 mine = 0;
    {
        QMutexLocker locker(&j.lock);
        mine = j.changed;
        want_written(j, mine);
    }
    // Told once, in context's thread, whichever comes first: the writer's
    // signal for a rewrite that covers this change, or the rewrite found
    // done already. The connection goes with the context.
    auto told = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto answer = [told, connection, done](bool ok) {
        if (*told)
            return;
        *told = true;
        QObject::disconnect(*connection);
        done(ok);
    };
    *connection = connect(
        notifier(), &KW_Transcode_log::journal_written, context,
        [answer, mine](quint64 through, quint64 ok_through) {
            if (through >= mine)
                answer(ok_through >= mine);
        },
        Qt::QueuedConnection);
    // A disk that does not answer: what waits goes on, told not on record,
    // rather than never.
    QTimer::singleShot(kWrittenWaitMs, context, [answer, told] {
        if (*told)
            return;
        log(QStringLiteral("[ERROR] RODavidadiz Log :: when_written :: the journal's rewrite did not end within %1 ms "
                           "(the disk does not answer), taken as not written")
                .arg(kWrittenWaitMs));
        answer(false);
    });
    QMutexLocker locker(&j.lock);
    if (j.written_through >= mine) {
        const bool ok = j.ok_through >= mine;
        QMetaObject::invokeMethod(context, [answer, ok] { answer(ok); }, Qt::QueuedConnection);
    }
}

bool KW_Transcode_log::flush(int bound_ms)
{
    Journal &j = journal();
    QMutexLocker locker(&j.lock);
    if (j.writer_ended)
        return j.ok_through >= j.changed; // nothing more is written
    return wait_written(j, j.changed, bound_ms, "flush");
}

bool KW_Transcode_log::make_transmission_folder()
{
    const QString folder = transmission_folder();
    if (QFileInfo(folder).isDir())
        return true;
    // Its minutes, pictures and journal (with the transmission keys) are
    // its owner's only.
    return OwnerOnlyFile::make_private_folder(folder) == 0;
}

QStringList KW_Transcode_log::json_keys()
{
    return jsonObject().object().keys();
}

bool KW_Transcode_log::json_is_transcoding(const QString &source)
{
    const QJsonObject root = jsonObject().object();
    if (!root.contains(source))
        return false;
    const QJsonObject entry = root.value(source).toObject();
    return entry.contains(QLatin1String("is_transcoding")) && entry.value(QLatin1String("is_transcoding")).toInt(0) == 1;
}

QStringList KW_Transcode_log::json_waiting_list(const QString &source)
{
    QStringList files;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    for (const QJsonValue &value : entry.value(QLatin1String("transmission_waiting_list")).toArray())
        files << value.toString();
    return files;
}

QHash<QString, QString> KW_Transcode_log::json_transmission_params(const QString &source)
{
    QHash<QString, QString> params;
    const QJsonObject root = jsonObject().object();
    if (!root.contains(source))
        return params;
    const QJsonObject entry = root.value(source).toObject();
    for (const char *key : {"server", "port", "transmission_key", "datetime"})
        params.insert(QLatin1String(key), entry.value(QLatin1String(key)).toString());
    return params;
}

namespace {

// The file joins the source's waiting list, with its destination; whether
// anything changed.
bool add_waiting_file(QJsonObject &root, const QString &source, const QString &file, const QString &server,
                      const QString &port, const QString &transmission_key, const QString &datetime)
{
    const bool known = root.contains(source);
    const QJsonObject before = root.value(source).toObject();
    QJsonObject entry = before;
    if (!known)
        entry.insert(QLatin1String("is_transcoding"), 1);
    // The minutes accepted under the older record belong to the destination
    // the entry named until now: kept under that destination when another
    // one takes its place.
    const QString previous = KW_Transcode_log::work_folder_name(entry.value(QLatin1String("server")).toString(),
                                                                entry.value(QLatin1String("port")).toString(),
                                                                entry.value(QLatin1String("transmission_key")).toString(),
                                                                source);
    const QString next = KW_Transcode_log::work_folder_name(server.isEmpty() ? entry.value(QLatin1String("server")).toString() : server,
                                                            port.isEmpty() ? entry.value(QLatin1String("port")).toString() : port,
                                                            transmission_key.isEmpty()
                                                                ? entry.value(QLatin1String("transmission_key")).toString()
                                                                : transmission_key,
                                                            source);
    if (previous != next && entry.contains(QLatin1String("accepted_minutes"))) {
        QJsonObject by_destination = entry.value(QLatin1String("accepted_by_destination")).toObject();
        QJsonArray kept = by_destination.value(previous).toArray();
        for (const QJsonValue &minute : entry.value(QLatin1String("accepted_minutes")).toArray())
            if (!kept.contains(minute))
                kept.append(minute);
        by_destination.insert(previous, kept);
        entry.insert(QLatin1String("accepted_by_destination"), by_destination);
        entry.remove(QLatin1String("accepted_minutes"));
    }
    // Each destination the source was given, by its work folder's name:
    // a file waiting in an earlier destination's folder still goes there.
    if (!server.isEmpty() && !port.isEmpty() && !transmission_key.isEmpty()) {
        // What else the destination holds (a picture's profile) stays.
        QJsonObject destinations = entry.value(QLatin1String("destinations")).toObject();
        const QString folder = KW_Transcode_log::work_folder_name(server, port, transmission_key, source);
        QJsonObject destination = destinations.value(folder).toObject();
        destination.insert(QLatin1String("server"), server);
        destination.insert(QLatin1String("port"), port);
        destination.insert(QLatin1String("transmission_key"), transmission_key);
        destinations.insert(folder, destination);
        entry.insert(QLatin1String("destinations"), destinations);
    }
    const QPair<const char *, QString> members[] = {
        {"server", server}, {"port", port}, {"transmission_key", transmission_key}, {"datetime", datetime}};
    for (const auto &member : members)
        if (!member.second.isEmpty())
            entry.insert(QLatin1String(member.first), member.second);
    QJsonArray waiting = entry.value(QLatin1String("transmission_waiting_list")).toArray();
    if (!file.isEmpty() && !waiting.contains(QJsonValue(file)))
        waiting.append(file);
    entry.insert(QLatin1String("transmission_waiting_list"), waiting);
    // The same record again (a resume takes up what the journal lists)
    // is no change: nothing to write, and no source whose record a
    // rewrite that fails would be told lost while the disk has it.
    if (known && entry == before)
        return false;
    root.insert(source, entry);
    return true;
}

} // namespace

bool KW_Transcode_log::json_add_video_file(const QString &source, const QString &file, const QString &server,
                                           const QString &port, const QString &transmission_key,
                                           const QString &datetime)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_video_file ") + source + QStringLiteral(" // ") + file);
    return change_journal(source, [&](QJsonObject &root) {
        return add_waiting_file(root, source, file, server, port, transmission_key, datetime);
    });
}

namespace {

// The profile (`member`) kept for the destination of that work folder of
// an entry, removed when empty; whether it changed. An entry with no such
// destination is left.
bool set_destination_profile(QJsonObject &entry, const QString &folder, const char *member, const QString &profile)
{
    QJsonObject destinations = entry.value(QLatin1String("destinations")).toObject();
    QJsonObject destination = destinations.value(folder).toObject();
    if (destination.isEmpty() || destination.value(QLatin1String(member)).toString() == profile)
        return false;
    if (profile.isEmpty())
        destination.remove(QLatin1String(member));
    else
        destination.insert(QLatin1String(member), profile);
    destinations.insert(folder, destination);
    entry.insert(QLatin1String("destinations"), destinations);
    return true;
}

} // namespace

bool KW_Transcode_log::json_add_picture(const QString &source, const QString &file, const QString &server,
                                        const QString &port, const QString &transmission_key,
                                        const QString &datetime, const QString &profile)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_picture ") + source + QStringLiteral(" // ") + file
        + QStringLiteral(" // ") + profile);
    // One change: a picture never stands on record as a video to transcode,
    // nor without the profile it is to be sent with.
    return change_journal(source, [&](QJsonObject &root) {
        const QJsonValue before = root.value(source);
        add_waiting_file(root, source, file, server, port, transmission_key, datetime);
        QJsonObject entry = root.value(source).toObject();
        entry.insert(QLatin1String("is_transcoding"), 0);
        set_destination_profile(entry, KW_Transcode_log::work_folder_name(server, port, transmission_key, source),
                                "picture_profile", profile);
        root.insert(source, entry);
        return QJsonValue(entry) != before;
    });
}

bool KW_Transcode_log::json_add_own_recording(const QString &source, const QString &file, const QString &server,
                                              const QString &port, const QString &transmission_key)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_own_recording ") + source + QStringLiteral(" // ") + file);
    return change_journal(source, [&](QJsonObject &root) {
        const QJsonValue before = root.value(source);
        add_waiting_file(root, source, file, server, port, transmission_key, QString());
        QJsonObject entry = root.value(source).toObject();
        entry.insert(QLatin1String("is_transcoding"), 0);
        root.insert(source, entry);
        return QJsonValue(entry) != before;
    });
}

bool KW_Transcode_log::json_set_video_profile(const QString &source, const QString &server, const QString &port,
                                              const QString &transmission_key, const QString &profile)
{
    return change_journal(source, [&](QJsonObject &root) {
        if (!root.contains(source))
            return false;
        QJsonObject entry = root.value(source).toObject();
        if (!set_destination_profile(entry, KW_Transcode_log::work_folder_name(server, port, transmission_key, source),
                                     "video_profile", profile))
            return false;
        root.insert(source, entry);
        return true;
    });
}

void KW_Transcode_log::json_picture_converted(const QString &source, const QString &folder)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_picture_converted ") + source + QStringLiteral(" // ")
        + folder);
    change_journal(source, [&](QJsonObject &root) {
        QJsonObject entry = root.value(source).toObject();
        QJsonObject destinations = entry.value(QLatin1String("destinations")).toObject();
        if (!destinations.contains(folder))
            return false;
        destinations.remove(folder);
        // The picture's last destination: nothing of it is left to send.
        if (destinations.isEmpty()) {
            root.remove(source);
            return true;
        }
        entry.insert(QLatin1String("destinations"), destinations);
        root.insert(source, entry);
        return true;
    });
}

namespace {

// The file leaves the source's waiting list; the entry goes with its last
// file once nothing is transcoded for it, a picture's at once. Whether
// anything changed.
bool remove_waiting_file(QJsonObject &root, const QString &source, const QString &file)
{
    if (!root.contains(source))
        return false;
    if (SourceNames::is_picture(source)) {
        // Sent as it stands: what is left of the entry is a conversion still
        // due for another destination, if any.
        QJsonObject entry = root.value(source).toObject();
        const QJsonObject destinations = entry.value(QLatin1String("destinations")).toObject();
        QJsonObject due;
        for (auto it = destinations.begin(); it != destinations.end(); ++it)
            if (!it.value().toObject().value(QLatin1String("picture_profile")).toString().isEmpty())
                due.insert(it.key(), it.value());
        if (due.isEmpty()) {
            root.remove(source);
        } else {
            entry.insert(QLatin1String("destinations"), due);
            root.insert(source, entry);
        }
        return true;
    }
    QJsonObject entry = root.value(source).toObject();
    if (!entry.contains(QLatin1String("is_transcoding")))
        return false;
    const int transcoding = entry.value(QLatin1String("is_transcoding")).toInt(0);
    bool empty = true;
    if (entry.contains(QLatin1String("transmission_waiting_list"))) {
        QJsonArray waiting = entry.value(QLatin1String("transmission_waiting_list")).toArray();
        for (int i = waiting.size() - 1; i >= 0; --i)
            if (waiting.at(i).toString() == file)
                waiting.removeAt(i);
        empty = waiting.isEmpty();
        entry.insert(QLatin1String("transmission_waiting_list"), waiting);
    }
    if (empty && transcoding == 0)
        root.remove(source);
    else
        root.insert(source, entry);
    return true;
}

} // namespace

void KW_Transcode_log::json_remove_video_file(const QString &source, const QString &file)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_remove_video_file ") + source + QStringLiteral(" // ") + file);
    change_journal(source, [&](QJsonObject &root) { return remove_waiting_file(root, source, file); });
}

void KW_Transcode_log::json_remove_video_file_from_all(const QString &file)
{
    // One change for every source: a cancel of a thousand files is not a
    // thousand passes over a thousand entries.
    change_journal(QString(), [&](QJsonObject &root) {
        bool changed = false;
        for (const QString &source : root.keys())
            changed = remove_waiting_file(root, source, file) || changed;
        return changed;
    });
}

bool KW_Transcode_log::json_set_video_transcoding(const QString &source, int value)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_set_video_transcoding ") + source + QStringLiteral(" // ")
        + QString::number(value));
    bool known = true;
    const bool written = change_entry(source, &known, [&](QJsonObject &entry) {
        if (entry.value(QLatin1String("is_transcoding")) == QJsonValue(value))
            return false;
        entry.insert(QLatin1String("is_transcoding"), value);
        return true;
    });
    // Nothing on record: nothing to resume either way.
    return known ? written : value == 0;
}

bool KW_Transcode_log::json_set_transcode_failure(const QString &source, const QString &reason)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_set_transcode_failure ") + source + QStringLiteral(" // ")
        + reason);
    bool known = true;
    const bool written = change_entry(source, &known, [&](QJsonObject &entry) {
        if (entry.value(QLatin1String("transcode_failure")).toString() == reason)
            return false;
        if (reason.isEmpty())
            entry.remove(QLatin1String("transcode_failure"));
        else
            entry.insert(QLatin1String("transcode_failure"), reason);
        return true;
    });
    return known ? written : reason.isEmpty();
}

QString KW_Transcode_log::json_transcode_failure(const QString &source)
{
    const QJsonValue reason = read_journal().value(source).toObject().value(QLatin1String("transcode_failure"));
    return reason.isString() ? reason.toString() : QString();
}

bool KW_Transcode_log::json_add_accepted_minute(const QString &source, const QString &destination,
                                                const QString &minute)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_accepted_minute ") + source + QStringLiteral(" // ") + minute);
    // Nothing to resume: nothing to record.
    return change_journal(source, [&](QJsonObject &root) {
            if (!root.contains(source) || minute.isEmpty() || destination.isEmpty())
                return false;
            QJsonObject entry = root.value(source).toObject();
            QJsonObject by_destination = entry.value(QLatin1String("accepted_by_destination")).toObject();
            QJsonArray accepted = by_destination.value(destination).toArray();
            if (accepted.contains(QJsonValue(minute)))
                return false;
            accepted.append(minute);
            by_destination.insert(destination, accepted);
            entry.insert(QLatin1String("accepted_by_destination"), by_destination);
            root.insert(source, entry);
            return true;
    });
}

bool KW_Transcode_log::json_is_minute_accepted(const QString &source, const QString &destination,
                                               const QString &minute)
{
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    QJsonArray accepted = entry.value(QLatin1String("accepted_by_destination")).toObject().value(destination).toArray();
    // The older record: minutes accepted by the destination the entry names.
    const QString named = work_folder_name(entry.value(QLatin1String("server")).toString(),
                                           entry.value(QLatin1String("port")).toString(),
                                           entry.value(QLatin1String("transmission_key")).toString(), source);
    if (named == destination)
        for (const QJsonValue &value : entry.value(QLatin1String("accepted_minutes")).toArray())
            accepted.append(value);
    // A bare "yyyyMMddHHmm" (the record of earlier versions, or a question
    // about the minute whatever its offset) matches every pass of it.
    for (const QJsonValue &value : std::as_const(accepted)) {
        const QString done = value.toString();
        if (done == minute)
            return true;
        if ((done.size() == 12 || minute.size() == 12) && !done.isEmpty() && done.left(12) == minute.left(12))
            return true;
    }
    return false;
}

QString KW_Transcode_log::start_text(const QDateTime &start)
{
    if (!start.isValid())
        return QString();
    return start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QDateTime KW_Transcode_log::read_start(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    const QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Only a text with its offset is an instant: ISO without one would be
    // local time again.
    if (instant.isValid() && (text.endsWith(QLatin1Char('Z')) || text.contains(QLatin1Char('+'))
                              || text.lastIndexOf(QLatin1Char('-')) > 10))
        return instant;
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString KW_Transcode_log::transmission_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_dir_name()
        + QStringLiteral("/KWTRANSMISSION_FILES/");
}

bool KW_Transcode_log::is_work_file(const QString &path)
{
    const QString root = QDir(transmission_folder()).canonicalPath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && !file.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

QString KW_Transcode_log::work_folder_name(const QString &server, const QString &port,
                                           const QString &transmission_key, const QString &source)
{
    // Each part is length-prefixed: no two destinations share a name.
    QByteArray material;
    for (const QString &part : {server, port, transmission_key, source}) {
        const QByteArray bytes = part.toUtf8();
        material += QByteArray::number(bytes.size()) + ':' + bytes;
    }
    // Asked several times per file as a Send of a thousand files goes on
    // record on the GUI thread, where each digest cost more than the rest of
    // the record: the names already made are kept (bounded; any thread).
    // Never destroyed, as the journal: uploaders may still ask as the
    // process ends.
    static QMutex *const lock = new QMutex;
    static QHash<QByteArray, QString> *const known = new QHash<QByteArray, QString>;
    QMutexLocker locker(lock);
    if (const auto it = known->constFind(material); it != known->cend())
        return it.value();
    const QString name = Digest::hexHash(material).left(32);
    if (known->size() >= 20000)
        known->clear();
    known->insert(material, name);
    return name;
}

QHash<QString, QString> KW_Transcode_log::json_destination(const QString &source, const QString &file)
{
    QHash<QString, QString> destination;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    // The journal is the only record of where a file goes: the name of the
    // work folder it waits in picks the destination it was made for; a file
    // elsewhere (the user's own) goes where the entry says.
    const QString folder = QFileInfo(QFileInfo(file).absolutePath()).fileName();
    const QJsonObject made_for = entry.value(QLatin1String("destinations")).toObject().value(folder).toObject();
    const QJsonObject &from = made_for.isEmpty() ? entry : made_for;
    for (const char *key : {"server", "port", "transmission_key"})
        destination.insert(QLatin1String(key), from.value(QLatin1String(key)).toString());
    return destination;
}

QMap<QString, QHash<QString, QString>> KW_Transcode_log::json_destinations(const QString &source)
{
    QMap<QString, QHash<QString, QString>> found;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    const QJsonObject listed = entry.value(QLatin1String("destinations")).toObject();
    const auto params_of = [](const QJsonObject &from) {
        QHash<QString, QString> params;
        for (const char *key : {"server", "port", "transmission_key"})
            params.insert(QLatin1String(key), from.value(QLatin1String(key)).toString());
        for (const char *key : {"picture_profile", "video_profile"}) {
            const QString profile = from.value(QLatin1String(key)).toString();
            if (!profile.isEmpty())
                params.insert(QLatin1String(key), profile);
        }
        return params;
    };
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        const QHash<QString, QString> params = params_of(it.value().toObject());
        // Only a destination whose name is its own: one written by hand
        // under another name is not trusted.
        if (work_folder_name(params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                             params.value(QStringLiteral("transmission_key")), source)
            == it.key())
            found.insert(it.key(), params);
    }
    if (found.isEmpty() && !entry.isEmpty()) {
        const QHash<QString, QString> latest = params_of(entry);
        found.insert(work_folder_name(latest.value(QStringLiteral("server")), latest.value(QStringLiteral("port")),
                                      latest.value(QStringLiteral("transmission_key")), source),
                     latest);
    }
    return found;
}

void KW_Transcode_log::json_forget_destination(const QString &source, const QString &folder)
{
    change_journal(source, [&](QJsonObject &root) {
        QJsonObject entry = root.value(source).toObject();
        QJsonObject listed = entry.value(QLatin1String("destinations")).toObject();
        if (!listed.contains(folder))
            return false;
        for (const QJsonValue &file : entry.value(QLatin1String("transmission_waiting_list")).toArray())
            if (QFileInfo(QFileInfo(file.toString()).absolutePath()).fileName() == folder)
                return false;
        log(QStringLiteral("[INFO] RODavidadiz Log ::json_forget_destination ") + source + QStringLiteral(" // ")
            + folder);
        listed.remove(folder);
        entry.insert(QLatin1String("destinations"), listed);
        root.insert(source, entry);
        return true;
    });
}

// ---- folders of a Send not listed yet ----

namespace {

const char *const kFolderSends = "folder_sends";

QJsonObject folder_send_object(const KW_Transcode_log::FolderSend &send)
{
    QJsonObject object;
    object.insert(QLatin1String("camera"), send.camera);
    object.insert(QLatin1String("first_timestamp"), send.first_timestamp);
    object.insert(QLatin1String("last_timestamp"), send.last_timestamp);
    object.insert(QLatin1String("server"), send.server);
    object.insert(QLatin1String("port"), send.port);
    object.insert(QLatin1String("transmission_key"), send.transmission_key);
    if (!send.video_profile.isEmpty())
        object.insert(QLatin1String("video_profile"), send.video_profile);
    return object;
}

} // namespace

bool KW_Transcode_log::FolderSend::operator==(const FolderSend &other) const
{
    return folder == other.folder && camera == other.camera && first_timestamp == other.first_timestamp
        && last_timestamp == other.last_timestamp && server == other.server && port == other.port
        && transmission_key == other.transmission_key && video_profile == other.video_profile;
}

QString KW_Transcode_log::folder_send_key(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

bool KW_Transcode_log::is_folder_send_key(const QString &key)
{
    return key.endsWith(QLatin1Char('/'));
}

bool KW_Transcode_log::json_add_folder_send(const FolderSend &send)
{
    const QString key = folder_send_key(send.folder);
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_folder_send ") + key + QStringLiteral(" // ") + send.camera
        + QStringLiteral(" ") + send.first_timestamp + QStringLiteral("-") + send.last_timestamp);
    return change_journal(key, [&](QJsonObject &root) {
        QJsonObject entry = root.value(key).toObject();
        QJsonArray sends = entry.value(QLatin1String(kFolderSends)).toArray();
        const QJsonObject object = folder_send_object(send);
        if (sends.contains(object))
            return false;
        sends.append(object);
        entry.insert(QLatin1String(kFolderSends), sends);
        root.insert(key, entry);
        return true;
    });
}

void KW_Transcode_log::json_remove_folder_send(const FolderSend &send)
{
    const QString key = folder_send_key(send.folder);
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_remove_folder_send ") + key);
    change_journal(key, [&](QJsonObject &root) {
        if (!root.contains(key))
            return false;
        QJsonObject entry = root.value(key).toObject();
        QJsonArray sends = entry.value(QLatin1String(kFolderSends)).toArray();
        const QJsonObject object = folder_send_object(send);
        bool removed = false;
        for (qsizetype i = sends.size() - 1; i >= 0; --i)
            if (sends.at(i).toObject() == object) {
                sends.removeAt(i);
                removed = true;
            }
        if (!removed)
            return false;
        if (sends.isEmpty()) {
            root.remove(key);
        } else {
            entry.insert(QLatin1String(kFolderSends), sends);
            root.insert(key, entry);
        }
        return true;
    });
}

QList<KW_Transcode_log::FolderSend> KW_Transcode_log::json_folder_sends(const QString &key)
{
    QList<FolderSend> sends;
    if (!is_folder_send_key(key))
        return sends;
    const QJsonObject entry = jsonObject().object().value(key).toObject();
    QString folder = key;
    if (folder.size() > 1)
        folder.chop(1);
    for (const QJsonValue &value : entry.value(QLatin1String(kFolderSends)).toArray()) {
        const QJsonObject object = value.toObject();
        FolderSend send;
        send.folder = folder;
        send.camera = object.value(QLatin1String("camera")).toString();
        send.first_timestamp = object.value(QLatin1String("first_timestamp")).toString();
        send.last_timestamp = object.value(QLatin1String("last_timestamp")).toString();
        send.server = object.value(QLatin1String("server")).toString();
        send.port = object.value(QLatin1String("port")).toString();
        send.transmission_key = object.value(QLatin1String("transmission_key")).toString();
        send.video_profile = object.value(QLatin1String("video_profile")).toString();
        sends << send;
    }
    return sends;
}
