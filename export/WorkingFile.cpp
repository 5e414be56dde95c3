#include "export/WorkingFile.h"

#include "app/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace WorkingFile {

namespace {

// A name taken by another export is drawn again; more than this many in a
// row is a folder that refuses, not bad luck.
constexpr int kDraws = 16;

} // namespace

QString create_beside(const QString &target)
{
    const QFileInfo info(target);
    const QString prefix = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.');
    for (int i = 0; i < kDraws; ++i) {
        const QString path = prefix + QString::number(QRandomGenerator::global()->generate64(), 16)
                             + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            log(QStringLiteral("[ERROR] Export working file :: cannot create ") + path + QStringLiteral(" :: ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
    }
    log(QStringLiteral("[ERROR] Export working file :: no free name beside ") + target);
    return QString();
}

} // namespace WorkingFile
