#include "app/Log.h"

#include "app/Http_singleton.h"
#include "app/LogRedaction.h"
#include "app/OwnerOnlyFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <vector>

namespace {

constexpr qint64 kMaxLogBytes = 15000000;

struct LogFileState
{
    std::mutex lock;
    bool initialised = false;
    QByteArray path;
    FILE *file = nullptr;
    qint64 written = 0;
    // Why the file could not be opened; said once on standard error.
    QString unavailable;
};

// Created on the first message and never freed: messages can arrive from
// static destructors and worker threads until the very end of the process.
LogFileState &state()
{
    static LogFileState *s = new LogFileState;
    return *s;
}

QByteArray choose_log_path()
{
    Http_singleton *hs = Http_singleton::instance();
    const QString name = hs->get_log_file_name();
    if (hs->is_kiosk() && !hs->get_user_path().isNull())
        return (hs->get_user_path() + "/" + name).toUtf8();
    return (QDir::homePath() + "/." + hs->get_data_folder_name() + "/" + name).toUtf8();
}

void say_unavailable(LogFileState &s, int error)
{
    s.unavailable = QString::fromLocal8Bit(std::strerror(error));
    // The log is where the program tells what goes wrong: that it has none
    // is said where the user or a supervisor still sees it.
    std::fprintf(stderr, "[WARN] Log :: no log file written :: %s :: %s\n", s.path.constData(),
                 s.unavailable.toLocal8Bit().constData());
}

void open_log_file(LogFileState &s)
{
    s.path = choose_log_path();
    if (s.path.isEmpty())
        return;
    // The log names servers, users and pages: created owner-only, one left
    // 0644 by an earlier version tightened, and a link planted at its name
    // (or another user's file) refused rather than written through.
    int error = 0;
    // Read as well: at its limit its content is copied into the older part.
    const int fd = OwnerOnlyFile::open_private(QFile::decodeName(s.path), O_RDWR | O_APPEND | O_CREAT, &error);
    if (fd < 0) {
        say_unavailable(s, error);
        return;
    }
    s.file = ::fdopen(fd, "ab");
    if (!s.file) {
        say_unavailable(s, errno);
        ::close(fd);
        return;
    }
    std::fseek(s.file, 0, SEEK_END);
    const long pos = std::ftell(s.file);
    s.written = pos < 0 ? 0 : pos;
}

// The file's content kept as the older part (replacing the one kept
// before), or nothing when it cannot be kept whole: it is copied beside the
// older part and renamed over it once complete, so a disk that fills up or
// a copy cut short never leaves a part named as the older log. The file is
// emptied all the same: its size is what the limit bounds.
void keep_older_part(const LogFileState &s)
{
    int error = 0;
    if (!LogFile::keep_copy(::fileno(s.file), QFile::decodeName(s.path) + QStringLiteral(".1"), &error))
        std::fprintf(stderr, "[WARN] Log :: older part of the log not kept :: %s\n", std::strerror(error));
}

} // namespace

namespace {

// Set while log() hands its already redacted line to Qt, so the handler
// does not scan it a second time; Qt calls the handler on the same thread.
thread_local bool t_redacted = false;

} // namespace

void log(const QString &text)
{
    if (Http_singleton::instance()->get_debug_level() <= 0)
        return;
    const QString safe = LogRedaction::redact_log_line(text);
    t_redacted = true;
    QMessageLogger(nullptr, 0, nullptr, "default").debug() << safe;
    t_redacted = false;
}

void log(const char *text)
{
    log(QString::fromUtf8(text));
}

void install_message_handler()
{
    qInstallMessageHandler(message_handler);
}

void message_handler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    LogFileState &s = state();

    const QString stamp = QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString("dd/MM/yyyy hh:mm:ss.zzz"));
    QString line = stamp;
    // Some libraries (the web engine's start-up report) send several lines in
    // one message: each line of the file carries its time.
    // Messages of Qt and the libraries never went through log(): the same
    // masking applies to them.
    QString message = t_redacted ? text : LogRedaction::redact_log_line(text);
    message.replace(QLatin1Char('\n'), QLatin1Char('\n') + stamp);
    bool forFile = true;
    switch (type) {
    case QtDebugMsg: line += QStringLiteral("{Debug} %1").arg(message); break;
    case QtWarningMsg: line += QStringLiteral("{Warning} %1").arg(message); forFile = false; break;
    case QtCriticalMsg: line += QStringLiteral("{Critical} %1").arg(message); break;
    case QtFatalMsg: line += QStringLiteral("{Fatal} %1").arg(message); break;
    default: line += message; break;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());

    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) {
        open_log_file(s);
        s.initialised = true;
    }
    if (!s.file || !forFile)
        return;
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), s.file);
    std::fputc('\n', s.file);
    std::fflush(s.file);
    s.written += utf8.size() + 1;
    if (s.written > kMaxLogBytes) {
        // Emptied in place: the open file keeps its owner-only mode, and no
        // new file (0644, or through a link) is made by name. What it held
        // is kept once as the older part first: at the next start the first
        // line empties a full log, and with it the lines before a crash.
        keep_older_part(s);
        if (::ftruncate(::fileno(s.file), 0) == 0)
            s.written = 0;
    }
}

namespace LogFile {

bool keep_copy(int source, const QString &older, int *error)
{
    int failure = 0;
    const QString part = older + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    // Emptied once known to be this user's own file, not at the opening.
    const int target = OwnerOnlyFile::open_private(part, O_WRONLY | O_CREAT, &failure);
    if (target >= 0) {
        if (::ftruncate(target, 0) != 0)
            failure = errno;
        std::vector<char> buffer(1 << 16);
        off_t at = 0;
        while (failure == 0) {
            const ssize_t n = ::pread(source, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failure = errno;
            if (n <= 0)
                break;
            ssize_t done = 0;
            while (done < n && failure == 0) {
                const ssize_t w = ::write(target, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    failure = w < 0 ? errno : ENOSPC;
                else
                    done += w;
            }
            at += n;
        }
        if (::close(target) != 0 && failure == 0)
            failure = errno;
        // rename() replaces a link planted at the older name, never what it
        // points to, and fails on a folder there.
        if (failure == 0 && ::rename(partName.constData(), QFile::encodeName(older).constData()) != 0)
            failure = errno;
        if (failure != 0)
            ::unlink(partName.constData());
    }
    if (error)
        *error = failure;
    return failure == 0;
}

QString path()
{
    return QFile::decodeName(choose_log_path());
}

QString older_path()
{
    return path() + QStringLiteral(".1");
}

int open_for_reading(const QString &file, int *error)
{
    return OwnerOnlyFile::open_private(file, O_RDONLY, error);
}

QString unavailable_reason()
{
    LogFileState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unavailable;
}

void empty()
{
    LogFileState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) {
        if (::ftruncate(::fileno(s.file), 0) == 0)
            s.written = 0;
    } else {
        const int fd = OwnerOnlyFile::open_private(path(), O_WRONLY);
        if (fd >= 0) {
            if (::ftruncate(fd, 0) != 0)
                std::fprintf(stderr, "[WARN] Log :: log file not emptied\n");
            ::close(fd);
        }
    }
    // unlink() removes a link planted there, never what it points to.
    ::unlink(QFile::encodeName(older_path()).constData());
    ::unlink(QFile::encodeName(older_path() + QStringLiteral(".part")).constData());
}

} // namespace LogFile

QString log_bounded(const QString &text, int most)
{
    if (text.size() <= most)
        return text;
    // Masked before it is cut: a secret running across the cut would keep
    // its first part unmasked, without the end its pattern needs. What
    // masking shortened is kept shorter: the part kept ends
    // kLogMaskedPastCut characters before the end of what was read, unless
    // that was the whole text.
    const qsizetype read = qsizetype(most) + kLogMaskedPastCut;
    const QString masked = LogRedaction::redact_text(text.left(read));
    const qsizetype room = text.size() > read ? masked.size() - kLogMaskedPastCut : masked.size();
    QString kept = masked.left(qMin<qsizetype>(most, room));
    // Never half of a character written as two.
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    return kept + QStringLiteral("... (cut, %1 characters in all)").arg(text.size());
}
