#pragma once

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>

#include "connection/ConnectionTest.h"

#include <memory>

class Connect;
class QMessageBox;
class QTimer;
class DownloadManager;
class MainWindow;
class PlacementLoop;

// The program's application object: applies the command line, keeps the main
// windows (newest first), owns the one connection test of the start URL and
// hands out the one download manager. Created once by main, which deletes it
// after its windows when the event loop has ended.
class BrowserApplication : public QApplication
{
    Q_OBJECT
public:
    BrowserApplication(int &argc, char **argv);
    ~BrowserApplication() override;

    static BrowserApplication *instance();
    static DownloadManager *downloadManager();
    // The manager if it was built, or null: what a quit reads, since a
    // quit builds nothing.
    static DownloadManager *existingDownloadManager();

    MainWindow *mainWindow();
    // The main window that holds `origin`: a widget of it, a dialog or
    // top-level opened over one of its widgets, or an object below one.
    // Null when none does. Work started from a dialog knows its window
    // this way; mainWindow() cannot tell it while the dialog is modal.
    static MainWindow *windowOf(QObject *origin);
    QList<MainWindow *> mainWindows();
    QIcon icon();
    void set_start_url(const QString &url) { m_startUrl = url; }
    QString start_url() const { return m_startUrl; }
    bool is_fullscreen() const { return m_fullscreen; }
    int kiosk_width() const { return m_kioskWidth; }
    int kiosk_height() const { return m_kioskHeight; }
    ConnectionTest *connection_test() const { return m_connectionTest; }
    // The GUI loop the pages' video placements share (every main window's).
    const std::shared_ptr<PlacementLoop> &placement_loop() const { return m_placementLoop; }
    bool relogin_running() const { return !m_relogin.isNull(); }
    void prune_windows();
    // The start URL's back-off: its first pause and its cap. A test runs a
    // long outage in moments with a faster pace.
    void set_start_retry_pace(int first_ms, int cap_ms)
    {
        m_startRetryFirstMs = first_ms;
        m_startRetryCapMs = cap_ms;
    }

    // Read and set by the first main window shown, which resumes the downloads
    // left unfinished by the previous run.
    bool downloads_resumed = false;

public slots:
    MainWindow *newMainWindow(bool withConnectionPage);
    MainWindow *newMainWindow(bool withConnectionPage, bool autoConnect, int x, int y, int width, int height,
                              int maximized);
    void checkConnect(QString url, bool https);
    // An empty server reply means the server dropped the session: log in
    // again with the one kept in the state object, one attempt at a time.
    void relogin_session();
    // The settings store could not be written: said once, over a shown window
    // (the first one shown when the failure came before any).
    void tell_store_not_written();

private:
    void log_start_banner();
    void ensure_connection_test();
    // The start URL's check ended: the page opens, or the user is told and,
    // for a server that cannot be reached, the check runs again later.
    void start_url_checked(const ConnectionTest::Outcome &outcome);
    void tell_start_url(const QString &text);
    void show_with_stored_geometry(MainWindow *window);

    ConnectionTest *m_connectionTest = nullptr;
    QList<QPointer<MainWindow>> m_windows;
    bool m_fullscreen = false;
    QIcon m_icon;
    QString m_startUrl;
    MainWindow *m_lastWindow = nullptr;
    // The window the start URL's test reports to.
    QPointer<MainWindow> m_testWindow;
    bool m_testWindowHasPage = false;
    // The running re-login; it ends itself once the server answered or failed.
    QPointer<Connect> m_relogin;
    int m_kioskWidth = -1;
    int m_kioskHeight = -1;
    bool m_storeFailureTold = false;
    // A display started before its server (a power cut) tries again, with
    // a back-off capped at m_startRetryCapMs (10 s), until the server answers.
    QTimer *m_startRetry = nullptr;
    int m_startRetryMs = 0;
    int m_startRetryFirstMs = 1000;
    int m_startRetryCapMs = 10000;
    QString m_checkedUrl;
    bool m_checkedHttps = false;
    QPointer<QMessageBox> m_startUrlNotice;
    const std::shared_ptr<PlacementLoop> m_placementLoop;
};
