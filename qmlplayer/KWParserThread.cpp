#include "qmlplayer/KWParserThread.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

// Nothing constructs it by its class: it is made from its type name.
const int parser_thread_type = qRegisterMetaType<KWParserThread *>("KWParserThread*");

} // namespace

KWParserThread::KWParserThread() : QThread(nullptr)
{
    Q_UNUSED(parser_thread_type);
}

// Its own copies, made by the thread that holds the list: the run's reads
// would share the list's cache with the caller's.
KWParserThread::KWParserThread(const QFileInfoList &files) : QThread(nullptr), media_files(FileInfoCopies::own(files))
{
}

void KWParserThread::run()
{
    QElapsedTimer timer;
    timer.start();
    for (const QFileInfo &fi : std::as_const(media_files)) {
        QString path = fi.filePath();
        if (path.contains(QLatin1String(".kwvideo")))
            read_and_parse_kwseek(path.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek")));
        else if (path.contains(QLatin1String(".kwaudio")))
            read_and_parse_kwseek(path.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek")));
    }
    log(QStringLiteral("[INFO] KWParserThread :: run :: video files parsed in ")
        + QString::number(timer.nsecsElapsed() / 1e6, 'g', 6) + QStringLiteral(" ms"));
    quit();
}

void KWParserThread::read_and_parse_kwseek(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[WARN] KWParserThread :: read and parse kwseek :: Error Opening Seek File ") + path);
        return;
    }
    // Whole lines, however long: a line cut at a buffer size would be read
    // again from its middle and its tail taken for a record.
    qint64 lastRead = 0;
    do {
        const QByteArray line = file.readLine();
        lastRead = line.size();
        if (line.isEmpty())
            break;
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 2)
            continue;
        const QString id = QString::fromUtf8(fields.at(1).trimmed());
        if (!id.isEmpty() && id.contains(QLatin1String("video")) && !video_streams.contains(id))
            video_streams.append(id);
    } while (file.bytesAvailable() > 0);
    if (lastRead <= 0) {
        log(QStringLiteral("[WARN] KWParserThread :: read and parse kwseek :: read return value  :: ")
            + QString::number(lastRead));
        log(QStringLiteral("[WARN] KWParserThread :: read and parse kwseek :: buffer check       :: 1"));
        log(QStringLiteral("[WARN] KWParserThread :: read and parse kwseek :: return empty frame"));
    }
    file.close();
}
