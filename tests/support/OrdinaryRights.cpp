#include "support/OrdinaryRights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {

OrdinaryFileRights::OrdinaryFileRights(const QString &reach)
{
    if (::geteuid() != 0)
        return;
    // Search rights down to the folder, put back in the destructor.
    for (QString at = QFileInfo(reach).absoluteFilePath(); !reach.isEmpty() && at != QLatin1String("/");
         at = QFileInfo(at).absolutePath()) {
        const QByteArray path = QFile::encodeName(at);
        struct stat st = {};
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if ((st.st_mode & S_IXOTH) == 0 && ::chmod(path.constData(), (st.st_mode & 07777) | S_IXOTH) == 0)
            m_opened.append({path, mode_t(st.st_mode & 07777)});
    }
    // setfsuid answers with the previous id whatever happens: ask again to see.
    ::setfsgid(kOrdinaryGid);
    ::setfsuid(kOrdinaryUid);
    m_changed = true;
    if (int(::setfsuid(uid_t(-1))) != int(kOrdinaryUid))
        m_why = QStringLiteral("this machine does not let root take another user's file rights (setfsuid)");
}

OrdinaryFileRights::~OrdinaryFileRights()
{
    if (m_changed) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    for (const Opened &folder : std::as_const(m_opened))
        ::chmod(folder.path.constData(), folder.mode);
}

bool runAsOrdinaryUser(QProcess &process)
{
    if (::geteuid() != 0)
        return false;
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryGid) != 0 || ::setuid(kOrdinaryUid) != 0)
            ::_exit(126);
    });
    return true;
}

} // namespace ostrel::test
