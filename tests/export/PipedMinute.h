#pragma once

// A recorded minute (camera 1, 2024-05-01 12:00) whose data file is a pipe,
// as a slow disk or a share that stalls gives it: a copy reads what the
// test writes and no more until it writes again; the file ends when the
// test ends it, or with this object.

#include "export/RawExport.h"
#include "support/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {

class PipedMinute
{
public:
    // In the recording folder `root`, with a small index beside it.
    explicit PipedMinute(const QString &root)
        : m_video(root + QStringLiteral("/ostrel_7/2024-05-01/120000/1_20240501_120000.kwvideo"))
    {
        const QString hour = QFileInfo(m_video).path();
        if (!QDir().mkpath(hour) || ::mkfifo(QFile::encodeName(m_video).constData(), 0600) != 0)
            return;
        QFile index(hour + QStringLiteral("/1_20240501_120000.kwseek"));
        if (!index.open(QIODevice::WriteOnly) || index.write("index\n") != 6)
            return;
        m_pipe = ::open(QFile::encodeName(m_video).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~PipedMinute() { end(); }
    PipedMinute(const PipedMinute &) = delete;
    PipedMinute &operator=(const PipedMinute &) = delete;

    bool ok() const { return m_pipe >= 0; }
    QString video() const { return m_video; }

    // More of the file; whether all of `block` went in.
    bool write(const QByteArray &block)
    {
        return ok() && ::write(m_pipe, block.constData(), size_t(block.size())) == ssize_t(block.size());
    }

    // The file's end.
    void end()
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_pipe = -1;
    }

    // The hour folder a raw copy into `out` puts this minute in.
    static QString copy_folder(const QString &out) { return out + QStringLiteral("/ostrel_7/2024-05-01/120000"); }

    // Starts `exporter` copying this minute into `out`; whether it was
    // inside the file within 20 s, its first `written` bytes copied and the
    // rest not come yet.
    bool start_copy(RawExport &exporter, const QString &out, qint64 written)
    {
        exporter.set_destination(QFileInfo(out + QStringLiteral("/x_RAW.ostrel")));
        exporter.set_files({QFileInfo(m_video)});
        exporter.start();
        const QString folder = copy_folder(out);
        return waitUntil([&] { return part_written(folder, written); }, 20000);
    }

    // Whether a copy into `folder` holds this minute's one working file,
    // `size` bytes of it written.
    static bool part_written(const QString &folder, qint64 size)
    {
        const QStringList names =
            QDir(folder).entryList({QStringLiteral(".1_20240501_120000.kwvideo.*.part")}, QDir::Files | QDir::Hidden);
        return names.size() == 1 && QFileInfo(folder + QLatin1Char('/') + names.first()).size() == size;
    }

private:
    QString m_video;
    int m_pipe = -1;
};

} // namespace ostrel::test
