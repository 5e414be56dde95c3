#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include "downloads/KWDownload_encode_data.h"

// The row of one download-and-encode job: a KWDownload_encode_data worker
// reads a stretch of recording from the server's playback stream into a
// local video file and reports it as pairs of times. Kind "encode".
//
// The row holds its worker: the panel moves it to the row that replaces an
// ended one (retry keeps it), or retires it once the job succeeded. A worker
// still held when the row goes is stopped and deleted once its thread ends.
class DownloadEncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // `creator` is not a parent: the panel's list adopts the row.
    DownloadEncodeItem_Presentation(QObject *creator, const QString &file_name);
    ~DownloadEncodeItem_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    QString fileName() const override { return m_fileName; }
    void updateInfoLabel() override;
    QString sizeString(qint64 bytes) const override;

    void set_worker(KWDownload_encode_data *worker);
    KWDownload_encode_data *worker() const { return m_worker; }
    // Hands the worker over (the row no longer holds it).
    KWDownload_encode_data *take_worker();
    // Stops the worker and deletes it once its thread has ended.
    void retire_worker();
    void set_file_name(const QString &name) { m_fileName = name; }
    int total_seconds() const { return m_totalSeconds; }

    using Presentation_Interface::error;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void stop() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

    void frame_downloaded_encoded(const QString &current, const QString &end);
    void generic_message(const QString &text);
    void error(int code);
    void stop_button();

signals:
    void stop_button_pressed();
    void tryAgainFromError(QString kind);

private:
    // Connects the worker's reports to this row and starts its thread; a
    // thread still ending its previous run is started again once it ended.
    void launch_worker();
    // The row no longer hears the worker: an ended row reports once.
    void detach_worker();
    void fail(int code);

    QPointer<KWDownload_encode_data> m_worker;
    bool m_connected = false;
    QString m_fileName;
    qint64 m_bytesReceived = 0;
    QElapsedTimer m_downloadTime;
    QFile m_output;
    int m_totalSeconds = -1;
    bool m_paused = false;
};
