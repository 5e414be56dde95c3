#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class NetworkRavevuManager;
class QLabel;
class QProgressBar;
class QPushButton;
class QWebEngineDownloadRequest;
class SqueezeLabel;

// The form of one row of the download dialog.
class Ui_DownloadItem
{
public:
    QLabel *fileIcon = nullptr;
    SqueezeLabel *fileNameLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    SqueezeLabel *downloadInfoLabel = nullptr;
    QPushButton *tryAgainButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *openRepButton = nullptr;

    void setupUi(QWidget *row);
};

// One download of the browser in the download dialog: either a network
// reply the row writes itself, or a download the web engine performs. The
// row shows progress and offers stop, try again, open and open folder.
//
// A reply is written to a side file that takes the wanted name only when
// the whole content came: a cut, failed or refused (HTML page, HTTP error)
// transfer never leaves a file under that name.
class DownloadItem : public QWidget, public Ui_DownloadItem
{
    Q_OBJECT
public:
    // A reply already sent: the row starts at once.
    DownloadItem(QNetworkReply *reply, bool requestFileName, QWidget *parent, const QString &fileName);
    // A download request of the web engine: waiting until started.
    DownloadItem(QWebEngineDownloadRequest *download, const QString &urlText, bool requestFileName, QWidget *parent,
                 const QString &fileName);
    // A URL fetched through `manager` when started: waiting.
    DownloadItem(NetworkRavevuManager *manager, const QString &url, bool requestFileName, QWidget *parent,
                 const QString &fileName);
    ~DownloadItem() override;

    bool isFinished() const { return m_finished; }
    bool isStarted() const { return m_started; }
    bool isInError() const { return m_in_error; }
    void setFinished();
    void setStarted();
    bool downloadedSuccessfully() const;
    QString fileName() const { return m_file_name; }
    QUrl url() const { return m_url; }
    void set_url(const QUrl &url) { m_url = url; }
    void set_output_name(const QString &path);

    void init();
    void init_for_web();
    void start_downloading_item();
    void updateInfoLabel();
    // Byte counts in 64 bits: a recording file passes 2 GiB.
    QString sizeString(qint64 bytes) const;
    QString unit_size_string(double bytes) const;

signals:
    void statusChanged();
    // The transfer ended; `ok` when the whole file is under its name.
    void ended(QString path, bool ok);

public slots:
    void finished();

private slots:
    void stop();
    void tryAgain();
    void open();
    void openRep();
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void metaDataChanged();
    void update_web_widget();

private:
    void setup_form();
    QString partial_path() const;
    // The reply is not the file (an HTML page, an HTTP error): a failure.
    bool refused_reply();
    void fail(const QString &text);

    QUrl m_url;
    QFile m_output;
    QPointer<QNetworkReply> m_reply;
    NetworkRavevuManager *m_manager = nullptr;
    QPointer<QWebEngineDownloadRequest> m_download;
    QString m_url_text;
    bool m_finished = false;
    bool m_started = false;
    bool m_in_error = false;
    bool m_requestFileName = false;
    bool m_write_failed = false;
    bool m_reported = false;
    qint64 m_bytes_received = 0;
    qint64 m_bytes_total = 0; // 0 while unknown
    qint64 m_bytes_written = 0;
    QElapsedTimer m_download_time;
    QString m_file_name;
};
