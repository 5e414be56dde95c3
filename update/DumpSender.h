#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Uploads one crash report (the dump, the text log and a few fields) in one
// multipart POST to the crash-report service, then applies the service's
// verdict: an accepted dump is deleted, an accepted log is emptied. Serves
// one action and releases itself once the reply has been handled.
class DumpSender : public QObject
{
    Q_OBJECT
public:
    explicit DumpSender(QObject *parent = nullptr);

    void set_email(const QString &email) { m_email = email; }
    void set_comment(const QString &comment) { m_comment = comment; }
    // How long the upload may go without progress before it is given up
    // (a silent service); 120 s unless set before send().
    void set_upload_timeout_ms(int ms) { m_uploadTimeoutMs = ms; }
    // Posts the report and returns at once; an empty path sends the log only.
    void send(const QString &dumpPath);
    // Deletes the dump without sending it and empties the log.
    void remove_dump(const QString &dumpPath);

    QUrl service_url() const { return m_serviceUrl; }
    qint64 get_data_size() const { return m_data.size(); }
    // These two start a program kept by path on other systems; they stay
    // inert here and say so in the log.
    void start_program();
    void start_program_and_quit();

    // Files larger than these are not sent whole: the log sends its last
    // bytes, a dump is left out (a cut minidump cannot be read).
    static constexpr qint64 kMaxDumpBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;
    static QString log_file_path();
    static QString boundary_for(const QList<QByteArray> &payloads);
    static bool accepted(const QJsonObject &object);
    // A file name as it goes between the quotes of a part's header: '"',
    // CR and LF percent-encoded, as browsers send them, so a name can never
    // end the header or the part early.
    static QByteArray form_file_name(const QString &name);

    // What became of a report, decided in one place from what was given,
    // what went and what the service said.
    struct Facts
    {
        bool dumpGiven = false;
        int dumpReadError = 0;   // errno of the dump's opening; 0 when it was read
        bool dumpTooLarge = false;
        bool dumpSetAside = false; // the too large dump was moved out of the offers
        QString setAsidePath;
        bool timedOut = false;
        int timeoutSeconds = 0;
        QString networkError;    // the failure as the user reads it; empty when the reply came
        bool dumpTaken = false;
        bool logTaken = false;
        bool withDump = false;
    };
    struct Verdict
    {
        bool sent = false;
        QString reason;
        bool offeredAgain = false;
        // The log is emptied only with a whole report: one whose dump did
        // not go keeps the log that tells what led to it.
        bool logEmptied = false;
    };
    static Verdict verdict(const Facts &facts);
    // Where a dump too large to go is kept, out of the files offered at start.
    static QString set_aside_path(const QString &dumpPath);

signals:
    void uploadProgress(qint64 sent, qint64 total);
    // Emitted once the service's reply was handled (tests and callers).
    void finished();
    // The report's outcome, once: `sent` when the service took the dump (the
    // log, when there was no dump); otherwise `reason` says why and
    // `offered_again` whether the dump stays where the next start offers it.
    // A dump given but not read, or too large to go, is a report not sent.
    void report_done(bool sent, const QString &reason, bool offered_again);

public slots:
    void slot_send_request_finished();
    void slot_manager_request_finished(QNetworkReply *reply);
    void slot_uploadprogress(qint64 bytesSent, qint64 bytesTotal);
    void slot_error(QNetworkReply::NetworkError error);

private:
    static void empty_log_file();

    QUrl m_serviceUrl;
    QString m_dumpPath;
    QString m_email;
    QString m_comment;
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager *m_network = nullptr;
    QByteArray m_data;
    QString m_programPath;
    int m_uploadTimeoutMs = 120000;
    bool m_withDump = false;
    bool m_dumpLeftOut = false; // a dump was there but too large to go
    int m_dumpReadError = 0;    // a dump was given but could not be read
};
