#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "update/DetailDialog.h"

#include <memory>

namespace Ui {
class ReporterWidget;
}

// The crash report window: an e-mail address and a description, then send
// the dump and the log, or discard the dump. Without a dump it sends the log.
class ReporterWidget : public QWidget
{
    Q_OBJECT
public:
    ReporterWidget(const QString &dumpFileName, const QString &dumpPath, QWidget *parent = nullptr);
    explicit ReporterWidget(QWidget *parent = nullptr);
    ~ReporterWidget() override;

    QString dump_path() const { return m_dumpPath; }
    QString dump_file_name() const { return m_dumpFileName; }
    Ui::ReporterWidget *form() const { return m_ui.get(); }
    DetailDialog *details_dialog() const { return m_details; }
    // How long an upload may make no progress before it is given up; the
    // sender's own 120 s when 0.
    void set_upload_timeout_ms(int ms) { m_uploadTimeoutMs = ms; }

signals:
    void restartCrashedApplication();
    void sendDump();
    void restartCrashedApplicationAndSendDump();
    void emailAdressChanged(QString email);
    void commentChanged(QString comment);

public slots:
    void sendReport();
    void discardReport();
    void showDetails();
    void onCommentTextChanged();
    void onNetworkError(int code);
    // The sender's outcome: a report not sent is told, then the window closes.
    void reportDone(bool sent, const QString &reason, bool offeredAgain);

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    QString dumpDate() const;
    // Why no log goes with the report; empty when it does.
    static QString log_unavailable_reason();

    std::unique_ptr<Ui::ReporterWidget> m_ui;
    QPointer<DetailDialog> m_details;
    bool m_descriptionEdited = false;
    bool m_sending = false;
    int m_uploadTimeoutMs = 0;
    QString m_dumpFileName;
    QString m_dumpPath;
};
