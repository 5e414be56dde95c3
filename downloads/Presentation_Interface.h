#pragma once

#include "downloads/Ui_DownloadItem_Presentation.h"

#include <QNetworkReply>
#include <QString>
#include <QWidget>

// One row of the downloads panel. Every kind of row (plain file, archive
// job, download-and-encode job, player export) derives from it; the panel
// drives rows only through these operations and the form's widgets:
// `stopButton` enabled means the row can still be cancelled, `tryAgainButton`
// shown means it ended without success, `downloadInfoLabel` holds its status.
//
// Kinds: "multi" (archive job), "encode" (download-and-encode), "single"
// (one file of an archive job), "kwplayer" (player export). The panel reads
// a kind by containment, "multi" first.
class Presentation_Interface : public QWidget, public Ui_DownloadItem_Presentation
{
    Q_OBJECT
public:
    ~Presentation_Interface() override;

    // Prepares the row's work just before it runs.
    virtual void init() = 0;
    virtual bool isFinished() const { return m_finished; }
    // Finished set, started cleared.
    virtual void setFinished() = 0;
    virtual bool isInError() const { return m_error; }
    virtual bool isStarted() const { return m_started; }
    // Started set, finished cleared; the error flag stays.
    virtual void setStarted() = 0;
    virtual bool isPaused() const { return false; }
    // Finished with no retry offered.
    virtual bool downloadedSuccessfully() const;
    // The local path the row produces or fetches; its download journal key.
    virtual QString fileName() const = 0;
    virtual void setType(const QString &kind) { m_type = kind; }
    virtual QString type() const { return m_type; }
    virtual void updateInfoLabel() = 0;
    virtual QString sizeString(qint64 bytes) const = 0;

    // Text of the status line.
    QString status_text() const;
    // Clears the finished, started and error flags.
    void reset_status();
    // Error flag as given; open buttons gone, "Relancer" offered.
    void set_in_error(bool in_error);

public slots:
    virtual void finished() = 0;
    virtual void start_downloading_item() = 0;
    virtual void downloadReadyRead() = 0;
    virtual void error(QNetworkReply::NetworkError code) = 0;
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) = 0;
    virtual void metaDataChanged() = 0;
    virtual void stop() = 0;
    virtual void tryAgain() = 0;
    virtual void open() = 0;
    virtual void openRep() = 0;

signals:
    // The row's state changed: the panel looks at it again.
    void statusChanged();

protected:
    explicit Presentation_Interface(QWidget *parent = nullptr);

    // The look every row has at rest: the file icon and white texts.
    void apply_row_look();
    // Stop offered, open buttons gone, progress shown.
    void show_running();
    // Progress gone, Stop gone, open buttons offered.
    void show_ended();
    // "Relancer" offered.
    void offer_retry();
    // Opens the file or its folder with the desktop's default handler.
    static void open_file(const QString &path);
    static void open_folder(const QString &path);

    // Rate and remaining time of a transfer as the status lines show them:
    // remaining in seconds, or in minutes above a minute, never below 1.
    struct Rate
    {
        double speed = 0;       // bytes per second
        double remaining = 1;
        bool minutes = false;
    };
    static Rate rate(qint64 received, qint64 total, qint64 elapsed_ms);
    // The status line of a transfer: the file's size once done, else what
    // came of how much, the rate and the time left. Texts in the row's own
    // words: stopped "%1 … %2", running "%1 … %2 (%3…) %4", remaining
    // "- %4 %5 …", unknown total, seconds, minutes.
    struct InfoTexts
    {
        QString stopped, running, remaining, unknown, seconds, minutes;
        bool remaining_needs_rate = true;
    };
    QString transfer_text(qint64 received, qint64 total, qint64 elapsed_ms, qint64 file_size,
                          const InfoTexts &texts) const;
    // "Relancer" on a row that is not in error: the row runs again (flags,
    // Stop and progress shown). False when no retry was offered.
    bool resume_for_retry();
    // "%1 %2": a whole number and a unit, the units given from the smallest.
    static QString size_text(qint64 bytes, const QString &unit, const QString &kilo, const QString &mega,
                             const QString &giga);

    bool m_finished = false;
    bool m_started = false;
    bool m_error = false;
    // A failed row whose "Relancer" handed its work to a new row: pressed
    // again before the row goes, it starts nothing a second time.
    bool m_handed_over = false;
    QString m_type;
};
