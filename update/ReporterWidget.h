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

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    QString dumpDate() const;

    std::unique_ptr<Ui::ReporterWidget> m_ui;
    QPointer<DetailDialog> m_details;
    bool m_descriptionEdited = false;
    QString m_dumpFileName;
    QString m_dumpPath;
};
