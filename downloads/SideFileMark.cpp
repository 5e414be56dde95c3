#include "downloads/SideFileMark.h"

#include <QSysInfo>

#include <cerrno>
#include <limits>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SideFileMark {

namespace {

// The inode the kernel gives the machine's own pid namespace.
constexpr quint64 kInitialPidNamespace = 0xEFFFFFFCu;

// ".pidns<inode>" in a pid namespace of its own; empty in the machine's own
// or when it cannot be told (no /proc: the pids are then taken as they are).
QString pid_namespace()
{
    struct stat st = {};
    if (::stat("/proc/self/ns/pid", &st) != 0 || quint64(st.st_ino) == kInitialPidNamespace)
        return QString();
    return QStringLiteral(".pidns") + QString::number(quint64(st.st_ino));
}

} // namespace

// Never destroyed: a transfer thread may still name a file as the process ends.
QString host()
{
    static const QString *const mark = new QString([] {
        QString name = QSysInfo::machineHostName();
        for (QChar &c : name)
            if (!c.isLetterOrNumber() && c != QLatin1Char('.'))
                c = QLatin1Char('_');
        return (name.isEmpty() ? QStringLiteral("localhost") : name) + pid_namespace();
    }());
    return *mark;
}

QString own()
{
    return host() + QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-');
}

bool of_dead_process(const QString &tail, bool (*rest)(QStringView))
{
    const QString mine = host() + QLatin1Char('-');
    if (!tail.startsWith(mine))
        return false;
    const qsizetype dash = tail.indexOf(QLatin1Char('-'), mine.size());
    // Digits only, as own() writes them: no sign, space or leading zero
    // that a looser reading would take for the same process.
    const QStringView digits = QStringView(tail).mid(mine.size(), dash < 0 ? 0 : dash - mine.size());
    if (digits.isEmpty() || digits.size() > 10 || digits.front() == QLatin1Char('0'))
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    if (!rest(QStringView(tail).mid(dash + 1)))
        return false;
    const qint64 pid = digits.toLongLong();
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace SideFileMark
