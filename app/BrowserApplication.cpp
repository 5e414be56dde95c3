/*
 * Takes the program from its command line to its windows and keeps track of them until it quits.
 * newMainWindow() decides how a window is shown and passes the start URL to checkConnect(); the
 * answer arrives in start_url_checked(), which opens the page, tells of a refusal or arms another
 * try. These steps share m_testWindow, the last checked URL and m_startRetryMs, where 0 means that
 * no series of retries is under way. m_windows holds guarded pointers that turn null when a window
 * dies, so prune_windows() runs before the list is used. ensure_connection_test() has to precede
 * checkConnect(), which uses the test object unchecked.
 */
#include "app/BrowserApplication.h"

#include "app/CommandLineOptions.h"
#include "app/DiskWriter.h"
#include "app/EscapeHold.h"
#include "app/ThreadRelease.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ScreenPlacement.h"
#include "bridge/PlacementLoop.h"
#include "browser/MainWindow.h"
#include "connection/Connect.h"
#include "connection/ConnectionTest.h"
#include "downloads/DownloadManager.h"
#include "live/PictureBudget.h"
#include "settings/Settings.h"
#include "settings/StoreWriteFailure.h"

#include <QDebug>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {
// Kept outside the class object because its accessors are static. Built by the first
// downloadManager() call and deleted by the application's destructor.
DownloadManager *s_downloadManager = nullptr;

// Product name, a space and the version; a development version also gets " - DEV " and its build
// date. The start banner and the command line's version answer share this text.
QString version_text()
{
    Http_singleton *hs = Http_singleton::instance();
    QString text = hs->get_product_name() + QLatin1Char(' ') + hs->get_version();
    if (hs->is_dev_version())
        text += QStringLiteral(" - DEV ") + hs->get_build_date();
    return text;
}
} // namespace

BrowserApplication::BrowserApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_placementLoop(std::make_shared<PlacementLoop>())
{
    log_start_banner();

    const CommandLineOptions options = CommandLineOptions::parse(QCoreApplication::arguments(), version_text());
    // The parser only collects its messages; they are written here. The version text goes out
    // through a bare debug logger, the others are redacted first because a start URL may be among
    // them.
    for (const CommandLineOptions::Message &m : options.messages) {
        if (m.versionText)
            QMessageLogger(nullptr, 0, nullptr, "default").debug() << m.text;
        else
            log(LogRedaction::redact_text(m.text));
    }
    options.apply_to(Http_singleton::instance());
    m_fullscreen = options.fullscreen;
    if (options.start_url)
        m_startUrl = *options.start_url;
    m_kioskWidth = options.kiosk_width;
    m_kioskHeight = options.kiosk_height;
    // Queued, so the message box is built from the event loop and not inside the call that
    // reported the failed write.
    connect(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written, this,
            &BrowserApplication::tell_store_not_written, Qt::QueuedConnection);
    EscapeHold::follow();
}

BrowserApplication::~BrowserApplication()
{
    log("[INFO] Application :: destruct");
    // The check hands its network manager to deleteLater: run those now,
    // no event loop follows.
    delete m_connectionTest;
    m_connectionTest = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The store's handles are all gone: what a full disk held back gets its
    // last try, or is logged as lost.
    Settings::write_kept_changes_at_end();
    // The manager goes before the saved downloads are cleared, and the pointer is reset so that
    // existingDownloadManager() answers null from here on.
    delete s_downloadManager;
    s_downloadManager = nullptr;
    DownloadManager::clear_saved_downloads();
    // The quit's last writes, each on its writer's thread: waited for in
    // what the quit's share for the disk leaves, then given up (each file
    // is replaced by a rename: the one before stays whole).
    DiskWriter::wait_all_idle(ReleasedThreads::disk_share());
}

// Runs before the command line is parsed, so the standalone value logged is the one held before
// any --packet_type option is applied.
void BrowserApplication::log_start_banner()
{
    Http_singleton *hs = Http_singleton::instance();
    log(QStringLiteral("[INFO] Application :: START ") + version_text());
    log("[INFO] Application :: INFORMATIONS");
    log(QStringLiteral("[INFO] Application :: product        ") + QSysInfo::prettyProductName());
    log(QStringLiteral("[INFO] Application :: arch           ") + QSysInfo::currentCpuArchitecture());
    log(QStringLiteral("[INFO] Application :: kernel         ") + QSysInfo::kernelType());
    log(QStringLiteral("[INFO] Application :: kernel version ") + QSysInfo::kernelVersion());
    log(QStringLiteral("[INFO] Application :: abi            ") + QSysInfo::buildAbi());
    log(QStringLiteral("[INFO] Application :: is standalone  ") + QString::number(hs->is_standalone() ? 1 : 0));
    log("[INFO] Application :: INFORMATIONS");
    // Named here, at the start, not at the first wall of streams.
    PictureBudget::announce();
}

// Null when there is no application object yet or when it is of another class, as qobject_cast
// checks the type.
BrowserApplication *BrowserApplication::instance()
{
    return qobject_cast<BrowserApplication *>(QCoreApplication::instance());
}

DownloadManager *BrowserApplication::downloadManager()
{
    if (!s_downloadManager)
        s_downloadManager = new DownloadManager(nullptr);
    return s_downloadManager;
}

DownloadManager *BrowserApplication::existingDownloadManager()
{
    return s_downloadManager;
}

void BrowserApplication::prune_windows()
{
    // A QPointer whose window was destroyed compares equal to an empty one, so this drops exactly
    // the dead entries and keeps the order of the rest.
    m_windows.removeAll(QPointer<MainWindow>());
}

// Builds and connects the test once, so that each answer reaches start_url_checked() a single
// time. It reads m_lastWindow, which the callers therefore set beforehand.
void BrowserApplication::ensure_connection_test()
{
    if (m_connectionTest)
        return;
    m_connectionTest = new ConnectionTest(nullptr);
    m_testWindow = m_lastWindow;
    connect(m_connectionTest, &ConnectionTest::checked, this, &BrowserApplication::start_url_checked);
}

// Three ways, tried in this order: a window with its connection page, a kiosk window, or a plain
// one. The connection page wins even in kiosk mode. The plain branch only registers the window and
// makes no show call. In all three the new window goes to the front of the list, so first() is the
// one returned.
MainWindow *BrowserApplication::newMainWindow(bool withConnectionPage)
{
    prune_windows();
    log(QStringLiteral("[INFO] Application :: new window :: ") + QString::number(withConnectionPage ? 1 : 0));

    if (withConnectionPage) {
        auto *window = new MainWindow;
        m_lastWindow = window;
        ensure_connection_test();
        window->setConnection(true);
        if (!m_startUrl.isEmpty()) {
            m_testWindow = window;
            m_testWindowHasPage = true;
            // Zero starts a new series: checkConnect() logs its line again, and a failure counts
            // as the first one, which is told to the user.
            m_startRetryMs = 0;
            m_connectionTest->set_ssl_check(false);
            checkConnect(m_startUrl, false);
        }
        m_windows.prepend(window);
        if (m_fullscreen) {
            log("[INFO] Application :: new window :: show full screen");
            m_windows.first()->showFullScreen();
        } else {
            show_with_stored_geometry(m_windows.first());
        }
    } else if (Http_singleton::instance()->get_kiosk()) {
        log("[INFO] Application :: new window :: kiosk mode");
        auto *window = new MainWindow;
        m_lastWindow = window;
        ensure_connection_test();
        if (!m_startUrl.isEmpty()) {
            m_testWindow = window;
            // Without a connection page there is nowhere to show a failure, so start_url_checked()
            // uses its own notice for this window.
            m_testWindowHasPage = false;
            m_startRetryMs = 0;
            m_connectionTest->set_ssl_check(false);
            checkConnect(m_startUrl, false);
        }
        m_windows.prepend(window);
        // Both sides must be positive. A part of --size= that is not a number arrives as 0, and
        // then no minimum is set at all.
        if (m_kioskWidth > 0 && m_kioskHeight > 0) {
            log(QStringLiteral("[INFO] Application :: new window :: set minimum size %1x%2")
                    .arg(m_kioskWidth)
                    .arg(m_kioskHeight));
            window->setMinimumWidth(m_kioskWidth);
            window->setMinimumHeight(m_kioskHeight);
        }
        log("[INFO] Application :: new window :: show fullscreen");
        m_windows.first()->showFullScreen();
    } else {
        log("[INFO] Application :: new window :: add window");
        auto *window = new MainWindow;
        m_lastWindow = window;
        m_windows.prepend(window);
    }
    // A failure reported before any window was visible returned early without being marked as
    // told, so it is asked for again now that one may be.
    tell_store_not_written();
    return m_windows.first();
}

void BrowserApplication::tell_store_not_written()
{
    const StoreWriteFailure *notice = StoreWriteFailure::instance();
    if (m_storeFailureTold || !notice->has_failed())
        return;
    prune_windows();
    MainWindow *shown = nullptr;
    // The list is newest first, so the newest visible window gets the message.
    for (const QPointer<MainWindow> &window : std::as_const(m_windows))
        if (window->isVisible()) {
            shown = window;
            break;
        }
    if (!shown)
        return;
    // Set only once a visible window was found; earlier calls leave it false and can be repeated.
    m_storeFailureTold = true;
    log("[WARN] Application :: settings store not written :: told in the window");
    // Not modal: the operator keeps working, the cameras keep running.
    auto *box = new QMessageBox(
        QMessageBox::Warning, QCoreApplication::applicationName(),
        QStringLiteral("Les réglages ne peuvent pas être enregistrés dans :\n") + notice->failed_path()
            + QStringLiteral("\n\nLe disque est peut-être plein ou protégé en écriture. Le fichier garde ce qu'il "
                             "contenait ; les favoris et réglages modifiés depuis sont gardés et seront enregistrés "
                             "dès que le disque le permettra. Ceux qui ne l'auront pas été seront perdus à la "
                             "fermeture."),
        QMessageBox::Ok, shown);
    box->setObjectName(QStringLiteral("StoreNotWritten"));
    // Plain text, so that characters in the path are shown as they are and not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Restores the stored place of a window. The settings are read afresh at each call, and the
// rectangle is fitted to the present screens before use.
void BrowserApplication::show_with_stored_geometry(MainWindow *window)
{
    Settings settings{QString()};
    QRect geometry = settings.get_window_geometry();
    // The rectangle at 0,0 with a size of -1 by -1 is taken as no stored place: the window is
    // maximized and its geometry left alone.
    if (geometry.x() == 0 && geometry.y() == 0 && geometry.width() == -1 && geometry.height() == -1) {
        log("[INFO] Application :: new window :: show maximized");
        window->showMaximized();
        return;
    }

    geometry = ScreenPlacement::fit_to_screens(geometry, QStringLiteral("Application :: new window"),
                                               MainWindow::kLaidOutSize);
    log(QStringLiteral("[INFO] Application :: new window :: set geometry :: %1,%2 // %3x%4")
            .arg(geometry.x())
            .arg(geometry.y())
            .arg(geometry.width())
            .arg(geometry.height()));
    // Set before maximizing too, so that leaving the maximized state brings the window back to
    // this rectangle.
    window->setGeometry(geometry);
    if (settings.get_window_maximized()) {
        log("[INFO] Application :: new window :: show maximized");
        window->showMaximized();
    } else {
        log("[INFO] Application :: new window :: show");
        window->show();
    }
}

// Opens a window at a given place. Position and size count only with a connection page and outside
// full screen; without the page the window is registered but neither placed nor shown here. Unlike
// the other overload, this one starts no check of the start URL.
MainWindow *BrowserApplication::newMainWindow(bool withConnectionPage, bool autoConnect, int x, int y, int width,
                                              int height, int maximized)
{
    prune_windows();
    log(QStringLiteral("[INFO] Application :: new window with size :: ") + QString::number(withConnectionPage ? 1 : 0));
    auto *window = new MainWindow;
    m_lastWindow = window;
    if (withConnectionPage) {
        window->setConnection(autoConnect);
        m_windows.prepend(window);
        if (m_fullscreen) {
            log("[INFO] Application :: new window with size :: show full screen");
            window->showFullScreen();
        } else {
            // Saved on another desk, the window could open out of every screen's reach.
            window->setGeometry(ScreenPlacement::fit_to_screens(QRect(x, y, width, height),
                                                                QStringLiteral("Application :: new window with size"),
                                                                MainWindow::kLaidOutSize));
            if (maximized != 0) {
                log("[INFO] Application :: new window with size :: show maximized");
                window->showMaximized();
            } else {
                log("[INFO] Application :: new window with size :: show default");
                window->show();
            }
        }
    } else {
        m_windows.prepend(window);
    }
    return m_windows.first();
}

MainWindow *BrowserApplication::windowOf(QObject *origin)
{
    // A top-level's parent is the widget it was opened over.
    for (QObject *object = origin; object; object = object->parent())
        if (auto *window = qobject_cast<MainWindow *>(object))
            return window;
    return nullptr;
}

// Answers the active window, or the newest one when none is active, as while another program has
// the focus. An empty list makes it create a plain window first, so the answer is not null.
MainWindow *BrowserApplication::mainWindow()
{
    prune_windows();
    if (m_windows.isEmpty())
        newMainWindow(false);
    // Asked for at every placement and by many page messages: the answer is
    // said when it changes, not at each call.
    static int said = -2;
    // The static value holds the last answer logged: an index in the list, -1 for the default, or
    // -2 before the first call, which makes the first answer always a logged one.
    for (int i = 0; i < m_windows.size(); ++i) {
        if (m_windows.at(i)->isActiveWindow()) {
            if (said != i)
                log(QStringLiteral("[INFO] Application :: get window :: %1 is active").arg(i));
            said = i;
            return m_windows.at(i);
        }
    }
    if (said != -1)
        log("[INFO] Application :: get window :: return default");
    said = -1;
    return m_windows.first();
}

QList<MainWindow *> BrowserApplication::mainWindows()
{
    prune_windows();
    QList<MainWindow *> oldestFirst;
    // Prepending each entry turns the newest-first list around: windows kept as C, B, A come out
    // as A, B, C.
    for (const QPointer<MainWindow> &window : std::as_const(m_windows))
        oldestFirst.prepend(window);
    return oldestFirst;
}

QIcon BrowserApplication::icon()
{
    // The resource is loaded at the first call and kept; each call then wraps its 16 by 16 pixmap
    // in a new icon.
    if (m_icon.isNull())
        m_icon = QIcon(QStringLiteral(":/imgs/defaulticon2.png"));
    return QIcon(m_icon.pixmap(16, 16, QIcon::Normal, QIcon::Off));
}

// Starts one check of a server; the result comes back through the test's signal. The test object
// must already exist.
void BrowserApplication::checkConnect(QString url, bool https)
{
    const QUrl parsed(url);
    // A port written in the URL wins; otherwise a scheme containing https gives 443 and any other
    // gives 80. The base address thus names its port explicitly.
    const int port = parsed.port(parsed.scheme().contains(QLatin1String("https")) ? 443 : 80);
    const QString serverBase = parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyDecoded)
        + QLatin1Char(':') + QString::number(port);
    // The start URL's tries at the back-off's pace: said at the first.
    if (url != m_checkedUrl || m_startRetryMs == 0)
        log(QStringLiteral("[INFO] Application :: check connect :: url :: ") + serverBase);
    // Kept for the retry timer, which repeats the check with the same two values.
    m_checkedUrl = url;
    m_checkedHttps = https;
    m_connectionTest->set_urls(serverBase, url);
    m_connectionTest->urlExists(serverBase, QStringLiteral("/bin/kwservercheck.php"), 15000, https,
                                QStringLiteral("/cgi-bin/kwapictrl"));
}

void BrowserApplication::start_url_checked(const ConnectionTest::Outcome &outcome)
{
    // The window closed while the check ran. Returning here arms no timer, so the tries end with
    // it.
    if (!m_testWindow) {
        log("[WARN] Application :: start url :: its window is gone, nothing opened");
        return;
    }
    switch (outcome.result) {
    case ConnectionTest::Result::Connected:
        // Logged only after at least one failure; a server that answers at the first try opens its
        // page without this line.
        if (m_startRetryMs > 0)
            log("[INFO] Application :: start url :: server answers, page opened");
        m_startRetryMs = 0;
        // The notice that the server does not answer no longer holds once the page opens. The
        // pointer is null if the user closed it already.
        if (m_startUrlNotice)
            m_startUrlNotice->close();
        if (!outcome.vpn_domain.isEmpty())
            m_testWindow->connection(outcome.url_server, outcome.url_auto_connect, outcome.is_vpn,
                                     outcome.vpn_domain, outcome.app_protection);
        else
            m_testWindow->connection(outcome.url_server, outcome.url_auto_connect, outcome.is_vpn);
        return;
    case ConnectionTest::Result::CertificateRefused:
        // The user's own answer: asked again only at the next start.
        m_startRetryMs = 0;
        log("[WARN] Application :: start url :: certificate refused :: " + outcome.url_server);
        tell_start_url(outcome.message + QStringLiteral(" : le certificat du serveur ") + outcome.url_server
                       + QStringLiteral(" a été refusé."));
        return;
    case ConnectionTest::Result::Failed:
    case ConnectionTest::Result::TimedOut:
        break;
    }
    const bool first = m_startRetryMs == 0;
    const int before = m_startRetryMs;
    // With the default pace the pauses are 1000, 2000, 4000 and 8000 ms; the next doubling, 16000,
    // is cut to the cap of 10000 and stays there.
    m_startRetryMs = first ? m_startRetryFirstMs : std::min(m_startRetryMs * 2, m_startRetryCapMs);
    // Said while the pace changes; at the cap the tries go on without a line each.
    if (m_startRetryMs != before)
        log(QStringLiteral("[WARN] Application :: start url :: server not reached, checked again every %1 ms :: ")
                .arg(m_startRetryMs)
            + outcome.url_server);
    if (first) {
        // Said once, not at every try: a wall waits for its server. A
        // window without its connection page would say it in a modal box.
        if (!m_testWindowHasPage)
            tell_start_url(QStringLiteral("Echec de connexion ") + outcome.url_server
                           + QStringLiteral(" : le serveur ne répond pas. La connexion est tentée à nouveau "
                                            "jusqu'à ce qu'il réponde."));
        else
            m_testWindow->connection_failed(outcome.url_server, outcome.url_auto_connect, outcome.is_https);
    }
    // One timer serves all tries. Being single shot, it is armed again only after a failed answer,
    // so a slow check is not overtaken by the next.
    if (!m_startRetry) {
        m_startRetry = new QTimer(this);
        m_startRetry->setSingleShot(true);
        connect(m_startRetry, &QTimer::timeout, this, [this] {
            // A user who connected from the page meanwhile chose another
            // server: the start URL no longer opens over it.
            if (!m_testWindow || (m_testWindowHasPage && !m_testWindow->is_connection_page_shown())) {
                log("[INFO] Application :: start url :: no longer tried, the window went on");
                // Back to zero and not armed again: the series is over, and a later start URL
                // begins with its first pause.
                m_startRetryMs = 0;
                return;
            }
            checkConnect(m_checkedUrl, m_checkedHttps);
        });
    }
    m_startRetry->start(m_startRetryMs);
}

void BrowserApplication::tell_start_url(const QString &text)
{
    // One notice at a time: the new text replaces the one still open.
    if (m_startUrlNotice)
        m_startUrlNotice->close();
    // Not modal: a wall goes on showing what it can, and the retry runs.
    auto *box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                                m_testWindow);
    box->setObjectName(QStringLiteral("StartUrlNotice"));
    box->setTextFormat(Qt::PlainText);
    // Closing deletes the box, which also empties the guarded pointer kept below. Its parent is
    // the tested window, so it goes away with that window as well.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    m_startUrlNotice = box;
}

// Logs in again with the server, port and login kept in the state object. The attempt lives on its
// own: nothing waits for it here.
void BrowserApplication::relogin_session()
{
    Http_singleton *hs = Http_singleton::instance();
    if (hs->get_server().isEmpty()) {
        // Nothing to log in to: a login with empty values would only test a
        // server that does not exist.
        log("[WARN] Application :: relogin :: no session kept, nothing to log in again");
        return;
    }
    // The pointer empties itself when the driver is deleted, so it is non-null exactly while an
    // attempt exists, and a new one can start afterwards.
    if (m_relogin) {
        log("[INFO] Application :: relogin :: already running");
        return;
    }
    log(QStringLiteral("[INFO] Application :: relogin :: ") + hs->get_server());
    auto *driver = new Connect;
    m_relogin = driver;
    // The driver has no parent; these connections are what ends it, on an error or on either form
    // of server_connection. They are made before goConnect() so that an early answer is not
    // missed, and deleteLater lets the driver finish its own signal first.
    connect(driver, &Connect::error, driver, &QObject::deleteLater);
    connect(driver, qOverload<QString, QString, bool>(&Connect::server_connection), driver, &QObject::deleteLater);
    connect(driver, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection), driver,
            &QObject::deleteLater);
    driver->goConnect(hs->get_server(), hs->get_port(), hs->get_login(), QString(), hs->get_https());
}
