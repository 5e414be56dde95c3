#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QNetworkAccessManager;
class TargetClaim;

// Fetches one file of the raw download into one local file, reports the
// transfer speed and says when it has ended. The data goes to a hidden
// working name of its own beside the file (".<name>.<machine>-<process>-<n>.part")
// and takes the file's own name, by one rename, only once the whole body
// arrived from a good reply, so a failed or stopped transfer never looks like
// a finished recording and an earlier copy is not lost. While it runs it
// holds a claim on the path: a second transfer onto it in this process is
// refused. download_finished() comes once
// per transfer, whatever its end; succeeded() and get_error() tell which.
// A widget without visible content, never shown.
class Raw_download_item : public QWidget
{
    Q_OBJECT
public:
    Raw_download_item(const QUrl &url, bool path_given, QWidget *parent, const QString &path);
    ~Raw_download_item() override;

    void init();
    void set_path(const QString &path);
    QString get_path() const { return local_path; }
    bool get_stopped() const { return stopped; }
    void set_stopped(bool value) { stopped = value; }
    qint64 get_bytes_received() const { return bytes_received; }
    qint64 get_bytes_total() const { return bytes_total; }

    // Once download_finished() was emitted.
    bool is_finished() const { return ended; }
    bool succeeded() const { return ended && ok; }
    // The French reason of a failed transfer; empty otherwise.
    QString get_error() const { return error_text; }

    // Where the data goes until the file is whole.
    QString partial_path() const { return partial; }
    // After a failed transfer: the local disk failed it (a
    // KWDownload_thread::LocalFault, 0 for none), so every next file would
    // fail the same way.
    int local_fault() const { return fault; }

signals:
    void statusChanged();
    void download_finished();
    // Bytes per second since the transfer started.
    void update_status(qint64 speed);

public slots:
    void stop();
    void tryAgain();
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 received, qint64 total);
    void metaDataChanged();
    void finished();

private:
    void fail(const QString &text);
    // The write failed with `error` (errno): kept when it tells of the disk.
    void note_local(int error);
    bool complete_file();
    void refuse_if_taken();

    QUrl url;
    QFile output;
    QPointer<QNetworkReply> reply;
    QNetworkAccessManager *manager = nullptr;
    bool stopped = false;
    bool path_given = false;
    bool user_stop = false;
    bool ended = false;
    bool ok = false;
    qint64 bytes_received = 0;
    qint64 bytes_total = 0;
    QElapsedTimer clock;
    QString local_path;
    QString partial;
    std::unique_ptr<TargetClaim> claim;
    QString error_text;
    int fault = 0;
};
