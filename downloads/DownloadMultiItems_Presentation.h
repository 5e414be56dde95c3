#pragma once

#include "app/JSONparser.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

#include <functional>

class KWDownload_thread;
class QLabel;
class QPushButton;
class QTimer;

// The row of a job made of many server files (an archive or raw-video
// download, or the files the previous run left unfinished). Kind "multi".
//
// The files are fetched one after another, one transfer thread each. Each
// file's digest is checked as it is written; archives are extracted next to
// themselves on threads of their own; accepted files go to the day's
// hash.json, and the download journal follows every file so that a paused
// or interrupted job resumes at the next start. A transfer the server or the
// link failed is retried after 1, 2, 4, 8 and 16 s, then counted as failed
// and the job goes on; one the local disk failed (full, gone, read-only,
// failing) stops the job once with its reason, every next file meeting it.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // A new job: its files are recorded as downloading in the journal.
    DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &files, const QString &folder,
                                    QWidget *parent = nullptr);
    // A row rebuilt from another row's lists (summary or retry of failures).
    DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &remaining,
                                    const QList<DownloadFileEntry> &downloaded, const QString &folder);
    ~DownloadMultiItems_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    bool isPaused() const override { return halted; }
    bool downloadedSuccessfully() const override;
    QString fileName() const override { return name_text; }
    void updateInfoLabel() override;
    QString sizeString(qint64 bytes) const override;

    void set_total_size(qint64 kib) { total_size = kib; }
    qint64 get_total_size() const { return total_size; }

    QList<DownloadFileEntry> remaining_files() const { return remaining_list; }
    QList<DownloadFileEntry> failed_files() const { return failed_list; }
    QList<DownloadFileEntry> downloaded_files() const { return downloaded_list; }
    QString folder() const { return m_folder; }
    // The names the downloads panel uses.
    QList<DownloadFileEntry> pending_files() const { return remaining_list; }
    QList<DownloadFileEntry> done_files() const { return downloaded_list; }
    QString archive_path() const { return m_folder; }
    void set_error_flag(bool in_error) { m_error = in_error; }
    void reset_state() { reset_status(); }

    // For the transfer thread and the tests.
    QLabel *info_label() const;
    QLabel *file_name_label() const;
    QPushButton *retry_button() const { return tryAgainButton; }
    QPushButton *open_folder_button() const { return openRepButton; }
    int retries() const { return retry_count; }
    int running_extractions() const { return extractions; }
    // The first archives of the job whose extraction failed, each with its
    // reason (cut when very long), and how many failed in all.
    QList<QPair<QString, QString>> failed_extractions() const { return extraction_failures; }
    int failed_extraction_count() const { return extraction_failure_count; }

    // The wait before automatic retry n (from 0): 1000·2^n ms. Tests set a
    // shorter one; an empty function restores it.
    static void set_retry_delay(std::function<int(int)> delay);
    static int retry_delay(int retry);

    // "&file_hash=1" added unless the URL already asks or names a package.
    static QString with_hash_request(const QString &url);

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override {}
    void stop() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

    void item_finished(const QString &file_sha);
    void error(const QString &url, const QString &error_message);
    void stop_button();
    void pause_button();
    void pause();

signals:
    void tryAgainFromError(QString kind);
    // Every extraction of the job has ended (tests, the panel's summary).
    void extractions_done();

private:
    void setup_row();
    void show_ended_controls();
    void get_data_with_libcurl(const QString &url);
    void release_thread();
    void retry(bool automatic);
    // Digest and archive checks of the file just written; true when accepted.
    bool accept_current(const QString &file_sha, const QString &written_sha, bool *extracting);
    void start_extraction(const DownloadFileEntry &archive);
    void extraction_ended(const DownloadFileEntry &archive, bool success, const QString &error_text);
    // Records the plain files accepted since the last call in their days'
    // journals, one write of each journal; a file not recorded fails.
    void record_files();

    KWDownload_thread *download_thread = nullptr;
    qint64 bytes_received = 0;
    qint64 bytes_done = 0;
    QElapsedTimer elapsed;
    QList<DownloadFileEntry> remaining_list;
    QList<DownloadFileEntry> failed_list;
    QList<DownloadFileEntry> downloaded_list;
    DownloadFileEntry current_entry;
    QString current_url;
    QFile output_file;
    QString name_text;
    QString m_folder;
    bool halted = false;
    bool user_stop = false;
    bool paused = false;
    qint64 total_size = -1;
    int retry_count = 0;
    int extractions = 0;
    // The row's extractions, each stopped when the row goes.
    struct Extraction
    {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic<bool>> stop;
        QString archive;
    };
    QList<Extraction> m_extractions;
    bool finish_when_extracted = false;
    // Plain files accepted and waiting for their day's journal, each with the
    // file written: one write a second and one at the end, where one write
    // a file rewrote the whole enciphered journal each time (time growing
    // with the square of the files). Written too when the row goes or the
    // program quits, so that no accepted file is left unrecorded.
    QList<JSONparser::WrittenFile> m_unrecorded;
    // The job was stopped once by a failure of the local disk (full, gone,
    // read-only, failing), which every next file would have met too.
    int local_stop = 0; // a KWDownload_thread::LocalFault
    void stop_on_local_fault(int fault);
    // What the row says of that stop, after its count of files.
    QString local_stop_text() const;
    QTimer *m_recordTimer = nullptr;
    // Each refused archive of the job with its own reason, in the order they
    // ended: extractions run side by side and each keeps what it said. The
    // first few only, reasons cut, so that a job of thousands of refused
    // archives keeps a row that can be read (their files stay failed).
    QList<QPair<QString, QString>> extraction_failures;
    int extraction_failure_count = 0;
    QString extraction_failure_text() const;
    // One line a refused archive: its name and its reason.
    QString extraction_failure_lines() const;
};
