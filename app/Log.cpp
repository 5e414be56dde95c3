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

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>

namespace {

constexpr qint64 kMaxLogBytes = 15000000;

struct LogFileState
{
    std::mutex lock;
    bool initialised = false;
    QByteArray path;
    FILE *file = nullptr;
    qint64 written = 0;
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

void open_log_file(LogFileState &s)
{
    s.path = choose_log_path();
    if (s.path.isEmpty())
        return;
    // The log names servers, users and pages: created owner-only, and one
    // left 0644 by an earlier version tightened.
    if (OwnerOnlyFile::make_private(QFile::decodeName(s.path)) != 0)
        return;
    // Opened without following a link put there since (the same rule as
    // the check above), so what is written is the file just made private.
    const int fd = ::open(s.path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          OwnerOnlyFile::kMode);
    if (fd < 0)
        return;
    s.file = ::fdopen(fd, "ab");
    if (!s.file) {
        ::close(fd);
        return;
    }
    std::fseek(s.file, 0, SEEK_END);
    const long pos = std::ftell(s.file);
    s.written = pos < 0 ? 0 : pos;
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
        // new file (0644, or through a link) is made by name.
        if (::ftruncate(::fileno(s.file), 0) == 0)
            s.written = 0;
    }
}
