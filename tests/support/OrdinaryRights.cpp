#include "support/OrdinaryRights.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QTest>

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

// The threads of this process whose file-system user is `uid`, by name.
QStringList threads_with_file_user(uid_t uid)
{
    QStringList out;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + "/" + tid + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;   // gone meanwhile
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Uid:"))
                continue;
            // real, effective, saved, file-system
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() == 4 && ids[3].toUInt() == uid) {
                QFile comm(tasks + "/" + tid + "/comm");
                const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("?");
                out << QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(name), tid);
            }
        }
    }
    return out;
}

} // namespace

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
    if (!m_changed)
        return;
    // A thread starts with its creator's file rights: one started meanwhile
    // (a pool, a codec's workers) and still there would run later rows, and
    // other tests, as the ordinary user. Those that end on their own go first.
    QStringList kept;
    waitUntil([&] { return (kept = threads_with_file_user(kOrdinaryUid)).isEmpty(); }, 3000);
    if (!kept.isEmpty())
        QTest::qFail(qPrintable("threads started with an ordinary user's rights keep them: " + kept.join(", ")),
                     __FILE__, __LINE__);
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
