// A process that ends while a thread writes the libcurl trust bundle and
// waits in that write: the trust file's place is a pipe nobody reads, as a
// stalled disk would hold it. Prints "writing" once the thread is on its way,
// then returns from main when a line comes on its input.
#include "app/CurlTrust.h"
#include "app/Digest.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

int main()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/ostrel-trust-") + QString::number(::getuid());
    ::mkdir(folder.toLocal8Bit().constData(), 0700);
    const QString key = Digest::hexHash(CurlTrust::bundle());
    const QString temp = folder + QStringLiteral("/bundle-") + key.left(16) + QStringLiteral(".pem.tmp-")
        + QString::number(::getpid());
    if (::mkfifo(temp.toLocal8Bit().constData(), 0600) != 0)
        return 2;
    std::thread([] {
        const QString path = CurlTrust::bundle_path();
        std::printf("written: %s\n", qPrintable(path));
        std::fflush(stdout);
    }).detach();
    std::printf("writing\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    return 0;
}
