// A second program writing download hash journals, so that tests can have
// two processes update the same day at once.
//   appdata_journal_writer <camera folder> <day> <count> <name prefix>
// Exit code 0 when every record was written.
//   appdata_journal_writer --hold <journal path>
// Takes the journal's lock, says "held" and waits to be killed: a writer
// that dies holding its lock.
//   appdata_journal_writer --encrypt <path>
// Writes an enciphered file there; exit code 0 when it says written.
#include "app/Encrypt.h"
#include "app/HashJournalLock.h"
#include "app/JSONparser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--hold")) {
        QDir().mkpath(QFileInfo(args.at(2)).path());
        HashJournalLock lock(args.at(2));
        if (!lock.acquire(0))
            return 3;
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        QThread::sleep(60);
        return 0;
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("--encrypt"))
        return Encrypt().encrypt_to_file(QByteArray("{}"), args.at(2)) == 1 ? 0 : 1;
    if (args.size() != 5)
        return 2;
    const QString camera = args.at(1);
    const QString day = args.at(2);
    const int count = args.at(3).toInt();
    const QString prefix = args.at(4);
    JSONparser parser;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        DownloadFileEntry entry;
        entry.set_archive_path(camera);
        entry.set_date(day);
        entry.set_time(QStringLiteral("120000"));
        entry.set_file_name(QStringLiteral("%1_%2.kwvideo").arg(prefix).arg(i));
        entry.set_absolute_path(camera + '/' + day + QStringLiteral("/120000/") + entry.file_name());
        entry.set_sha256(QString(64, QLatin1Char('a')));
        failures += parser.log_file_hash(entry) ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
