#pragma once

#include "export/ExportWithOptionsDialog.h"

#include <QString>
#include <QWidget>

class QUrl;

// The older page-callable object: a video export, archive, raw-video and file
// downloads, opening a tab or a browser, and the browser list, as invokable
// operations with positional texts. Nothing places it on a web channel (the
// page goes through JsInterface's messages); it works when a host makes one.
class WebBrowsersCapabilities : public QWidget
{
    Q_OBJECT
public:
    explicit WebBrowsersCapabilities(QWidget *parent = nullptr);

    Q_INVOKABLE QString get_browsers_list();
    Q_INVOKABLE void open_browser(QString id, QString url);
    Q_INVOKABLE void open_tab(QString url);
    // One meta-method per argument count, from eight texts down to one.
    Q_INVOKABLE void kwdownload(QString type, QString p1 = QString(), QString p2 = QString(), QString p3 = QString(),
                                QString p4 = QString(), QString p5 = QString(), QString p6 = QString(),
                                QString p7 = QString());
    Q_INVOKABLE void kwdownload_rawvideo();
    Q_INVOKABLE bool kwjsapi(QString type, QString params64);

    static QString random_string();

    // The package list the archive's export options dialog offers (none by
    // default: an archive download takes only the folder).
    void set_options_loader(ExportWithOptionsDialog::Loader loader) { optionsLoader = std::move(loader); }

signals:
    void open_new_tab(QString url);

private:
    struct Session
    {
        QString base; // "scheme://address:port"
        QString id;
    };
    static Session current_session();
    // The server's request script with the given items, each percent-encoded,
    // on the session's own server; invalid without a server.
    static QUrl request_url(const Session &session, const QList<QPair<QString, QString>> &items);
    void download_archive_kind(const QString &p1);
    void download_raw_video(const QString &camera, const QString &date, const QString &start, const QString &end,
                            const QString &noAlarms, const QString &subFolder, const QString &onlyActivity);
    void download_server_file(const QString &defaultName, const QString &uri);

    QString iexplorerPath;
    ExportWithOptionsDialog::Loader optionsLoader;
};
