#pragma once

#include <QFileInfoList>
#include <QStringList>
#include <QThread>

// Collects, on its own thread, the distinct video stream ids named by the
// index files of a list of recordings, and logs how long that took. Read
// the result once the thread has finished.
class KWParserThread : public QThread
{
    Q_OBJECT
public:
    Q_INVOKABLE KWParserThread();
    explicit KWParserThread(const QFileInfoList &files);

    QStringList get_video_streams() const { return video_streams; }
    void read_and_parse_kwseek(const QString &path);

protected:
    void run() override;

private:
    QStringList video_streams;
    QFileInfoList media_files;
};

