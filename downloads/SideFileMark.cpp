#include "downloads/SideFileMark.h"

#include <QSysInfo>

#include <cerrno>
#include <limits>

#include <signal.h>
#include <unistd.h>

namespace SideFileMark {

// Never destroyed: a transfer thread may still name a file as the process ends.
QString host()
{
    static const QString *const mark = new QString([] {
        QString name = QSysInfo::machineHostName();
        for (QChar &c : name)
            if (!c.isLetterOrNumber() && c != QLatin1Char('.'))
                c = QLatin1Char('_');
        return name.isEmpty() ? QStringLiteral("localhost") : name;
    }());
    return *mark;
}

QString own()
{
    return host() + QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-');
}

bool of_dead_process(const QString &tail)
{
    const QString mine = host() + QLatin1Char('-');
    if (!tail.startsWith(mine))
        return false;
    const int dash = tail.indexOf(QLatin1Char('-'), mine.size());
    if (dash < 0)
        return false;
    bool ok = false;
    const qint64 pid = tail.mid(mine.size(), dash - mine.size()).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace SideFileMark
