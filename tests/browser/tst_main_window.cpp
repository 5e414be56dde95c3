#include "BrowserKit.h"

#include "app/ExternalUrls.h"
#include "app/Http_singleton.h"
#include "app/ScreenPlacement.h"
#include "browser/MainToolbar.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "browser/WindowPlaceWrite.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QScreen>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// The icon bar as the user reads it: entry texts, "|" for separators.
QStringList bar_entries(const MainWindow &window)
{
    QStringList out;
    for (QAction *action : window.icon_bar()->actions())
        out << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return out;
}

QAction *bar_action(const MainWindow &window, const QString &text)
{
    for (QAction *action : window.icon_bar()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

struct KioskMode
{
    explicit KioskMode(bool on) : previous(Http_singleton::instance()->get_kiosk())
    {
        Http_singleton::instance()->set_kiosk(on);
    }
    ~KioskMode() { Http_singleton::instance()->set_kiosk(previous); }
    bool previous;
};

// The proxy choice is process-wide: each test starts from "off" and puts it back.
struct ProxyState
{
    ProxyState() : previous(QNetworkProxyFactory::usesSystemConfiguration())
    {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }
    ~ProxyState() { QNetworkProxyFactory::setUseSystemConfiguration(previous); }
    bool previous;
};

const QStringList kFullBar{"Retour arrière",
                           "Recherche dans la page",
                           "Afficher l'url",
                           "Bandeau (clic droit pour configurer)",
                           "Gestionnaire de téléchargements",
                           "Gestionnaire d'archivage",
                           "Nouvelle fenêtre",
                           "Enregistrer en favoris",
                           "|",
                           "Sauvegarder l'espace de travail",
                           "|",
                           "Lecteur vidéo",
                           "Moteur de rendu web",
                           "Activer le proxy système"};
const QStringList kKioskBar{"Retour arrière", "Recherche dans la page", "Afficher l'url", "Enregistrer en favoris", "|",
                            "Moteur de rendu web"};
const QStringList kConnectionPageBar{"|", "Lecteur vidéo", "Scanner réseau", "Moteur de rendu web",
                                     "Activer le proxy système"};
const QStringList kSpecialTabBar{"|", "Lecteur vidéo", "Moteur de rendu web", "Activer le proxy système"};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        m_server->on("GET", "/index.php", HttpReply::html(titledPage("Accueil")));
        m_server->on("GET", "/bin/kwredirect.php", HttpReply::html(titledPage("Redirection")));
        m_server->on("GET", "/config/index.php",
                     HttpReply::html(titledPage("Configuration")));
    }
    void init() { m_folder = std::make_unique<ShellFolder>(); }
    void cleanup() { m_folder.reset(); }
    void cleanupTestCase() { m_server.reset(); }

    void construction_sets_the_frame_of_the_window()
    {
        MainWindow window;
        // 1600x900 where the screen holds it; the offscreen screen is smaller.
        QCOMPARE(window.minimumSize(), ScreenPlacement::minimum_on(MainWindow::kLaidOutSize,
                                                                   window.screen()->availableGeometry()));
        QVERIFY(window.windowTitle().startsWith("OSTREL DEDIZA 3.4.6_22DID"));
        QCOMPARE(window.tab_widget()->cornerWidget(Qt::TopRightCorner), static_cast<QWidget *>(window.icon_bar()));
        QCOMPARE(window.tab_widget()->count(), 0);
        QVERIFY(!window.isVisible());
        QVERIFY(!window.navigation_toolbar());
    }

    void the_icon_bar_follows_the_current_tab()
    {
        ProxyState proxy;
        KioskMode kiosk(false);
        MainWindow window;
        window.setConnection(false);
        window.adjustLocation();
        QCOMPARE(bar_entries(window), kConnectionPageBar);

        // The connection page's throwaway view leaves at the next turn of the event loop.
        QVERIFY(waitUntil([&] { return window.tab_widget()->count() == 1; }, 5000));
        window.setBrowser(m_server->urlString(), m_server->urlString("/index.php"), false);
        TabWidget *tabs = window.tab_widget();
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(bar_entries(window), kFullBar);

        // A special tab is known by its label: the short bar without the scanner.
        const int downloads = tabs->addTab(new QWidget, "TELECHARGEMENTS");
        tabs->setCurrentIndex(downloads);
        QCOMPARE(bar_entries(window), kSpecialTabBar);
        tabs->setCurrentIndex(0);
        QCOMPARE(bar_entries(window), kConnectionPageBar);
        tabs->setCurrentIndex(1);
        QCOMPARE(bar_entries(window), kFullBar);

        // Rebuilding the bar leaves no action of an earlier build behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qsizetype owned = window.findChildren<QAction *>(Qt::FindDirectChildrenOnly).size();
        for (int i = 0; i < 20; ++i)
            tabs->setCurrentIndex(i % 2 ? 1 : downloads);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChildren<QAction *>(Qt::FindDirectChildrenOnly).size(), owned);
        QCOMPARE(bar_entries(window), kFullBar);
    }

    void kiosk_mode_gives_every_tab_the_short_full_bar()
    {
        ProxyState proxy;
        KioskMode kiosk(true);
        MainWindow window;
        window.setBrowser(m_server->urlString(), m_server->urlString("/index.php"), false);
        TabWidget *tabs = window.tab_widget();
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->currentWebView(), tabs->web_view_at(0));
        window.adjustLocation();
        QCOMPARE(bar_entries(window), kKioskBar);
        tabs->setCurrentIndex(tabs->addTab(new QWidget, "KWPLAYER"));
        QCOMPARE(bar_entries(window), kKioskBar);
    }

    void deployment_links_and_shortcuts_join_the_bars()
    {
        ProxyState proxy;
        KioskMode kiosk(false);
        TempHome home;
        const auto write = [&home](const QString &name, const QByteArray &data) {
            QFile file(home.external(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        write("ext.conf", ExternalUrls::encrypt_data({"https://127.0.0.4/x", "https://127.0.0.5/y"}).join('\n').toLatin1());
        // Single quotes stand for JSON's double quotes.
        write("shortcuts.conf", QByteArray("{'shortcuts_list':["
                                           "{'name':'Doc','url':'https://127.0.0.2/doc','type':'navigateur'},"
                                           "{'name':'Plan','url':'https://127.0.0.2/plan','type':'onglet'}]}")
                                    .replace('\'', '"'));
        MainWindow window;
        window.setConnection(false);
        QVERIFY(waitUntil([&] { return window.tab_widget()->count() == 1; }, 5000));
        window.adjustLocation();
        QCOMPARE(bar_entries(window), (QStringList{"Doc", "Plan"} + kConnectionPageBar));

        window.setBrowser(m_server->urlString(), m_server->urlString("/index.php"), false);
        QStringList full = kFullBar;
        full.insert(full.indexOf("Enregistrer en favoris") + 1, "Liens externes");
        full.insert(full.indexOf("Liens externes") + 1, "|");
        full.insert(full.indexOf("Liens externes") + 2, "Doc");
        full.insert(full.indexOf("Liens externes") + 3, "Plan");
        QCOMPARE(bar_entries(window), full);
        QAction *links = bar_action(window, "Liens externes");
        QVERIFY(links && links->menu());
        QStringList entries;
        for (QAction *entry : links->menu()->actions())
            entries << entry->text();
        QCOMPARE(entries, (QStringList{"https://127.0.0.4/x", "https://127.0.0.5/y"}));
        auto *button = qobject_cast<QToolButton *>(window.icon_bar()->widgetForAction(links));
        QVERIFY(button);
        QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);

        // The files are read at each build: an emptied links file drops the menu.
        write("ext.conf", QByteArray());
        window.on_menuAlt_triggered();
        QVERIFY(!bar_action(window, "Liens externes"));
    }

    void the_render_mode_menu_checks_the_stored_mode_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("checked");
        QTest::newRow("OpenGL") << QByteArray("OpenGL") << "OpenGL";
        QTest::newRow("any case, inside a text") << QByteArray("desktop-opengl-es") << "OpenGL";
        QTest::newRow("Software") << QByteArray("Software") << "Software";
        QTest::newRow("software in capitals") << QByteArray("SOFTWARE") << "Software";
        QTest::newRow("nothing stored") << QByteArray() << QString::fromUtf8("Automatique (système)");
        QTest::newRow("automatic") << QByteArray("Automatique (système)") << QString::fromUtf8("Automatique (système)");
    }

    void the_render_mode_menu_checks_the_stored_mode()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, checked);
        if (!stored.isEmpty())
            Settings(QString{}).set_hardware_decoder(QString::fromUtf8(stored));
        MainWindow window;
        window.setConnection(false);
        window.adjustLocation();
        QAction *render = window.render_mode_action();
        QVERIFY(render);
        QCOMPARE(render->text(), QString("Moteur de rendu web"));
        auto *button = qobject_cast<QToolButton *>(window.icon_bar()->widgetForAction(render));
        QVERIFY(button);
        QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
        QMenu *menu = render->menu();
        QVERIFY(menu);
        QStringList entries;
        QStringList checked_entries;
        for (QAction *entry : menu->actions()) {
            entries << entry->text();
            QVERIFY(entry->isCheckable());
            if (entry->isChecked())
                checked_entries << entry->text();
        }
        QCOMPARE(entries, (QStringList{QString::fromUtf8("Automatique (système)"), "OpenGL", "Software"}));
        QCOMPARE(checked_entries, QStringList{checked});
    }

    void choosing_a_render_mode_stores_it_and_asks_for_a_restart()
    {
        Settings(QString{}).set_hardware_decoder("OpenGL");
        MainWindow window;
        window.setConnection(false);
        window.adjustLocation();
        QMenu *menu = window.render_mode_action()->menu();
        DialogAnswerer answerer;
        answerer.pressButton("Ok");
        answerer.pressButton("Ok");
        for (const char *choice : {"Software", "Software"}) {
            for (QAction *entry : menu->actions())
                if (entry->text() == QLatin1String(choice))
                    entry->trigger();
        }
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QCOMPARE(Settings(QString{}).get_hardware_decoder(), QString("Software"));
        for (const auto &seen : answerer.seen()) {
            QCOMPARE(seen.text, QString("Information"));
            QCOMPARE(seen.informativeText,
                     QString::fromUtf8("Veuillez redémarrer l'application pour prendre en compte la modification"));
            QCOMPARE(seen.buttons, QStringList{"Ok"});
        }
        QCOMPARE(window.render_mode_action()->text(), QString("Moteur de rendu web"));
    }

    void the_proxy_entry_switches_the_system_proxy_and_remembers_it()
    {
        ProxyState proxy;
        qputenv("http_proxy", "http://agent:proxy-secret@127.0.0.9:3128");
        MainWindow window;
        window.setConnection(false);
        window.adjustLocation();
        LogCapture logs;
        QAction *entry = window.proxy_action();
        QCOMPARE(entry->text(), QString::fromUtf8("Activer le proxy système"));
        entry->trigger();
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(entry->text(), QString::fromUtf8("Desactiver le proxy système"));
        QCOMPARE(Settings(QString{}).get_use_system_proxy(), true);
        entry->trigger();
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(entry->text(), QString::fromUtf8("Activer le proxy système"));
        QCOMPARE(Settings(QString{}).get_use_system_proxy(), false);
        qunsetenv("http_proxy");
        QVERIFY(logs.contains("[INFO] Main Window :: set_network_proxy :: use system configuration : 1"));
        QVERIFY(logs.contains("[INFO] Main Window :: set_network_proxy :: http_proxy : http://127.0.0.9:3128"));
        QVERIFY(!logs.contains("proxy-secret"));
        QVERIFY(!logs.contains("agent"));

        // A new window applies the stored choice.
        Settings(QString{}).set_use_system_proxy(true);
        MainWindow second;
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    }

    void the_address_bar_comes_and_goes()
    {
        MainWindow window;
        window.setConnection(false);
        QSignalSpy shown(&window, &MainWindow::event_show_url);
        window.load_toolbar();
        QVERIFY(window.navigation_toolbar());
        QVERIFY(window.location_field());
        QCOMPARE(window.location_field()->text(), QString());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toBool(), true);
        window.load_toolbar();
        QVERIFY(!window.navigation_toolbar());
        QVERIFY(!window.location_field());
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.at(1).at(0).toBool(), false);
    }

    void typing_a_path_loads_it_on_the_current_server()
    {
        MainWindow window;
        window.setConnection(false);
        window.setBrowser(m_server->urlString(), m_server->urlString("/index.php?x=1"), false);
        WebView *view = window.current_web_view();
        QVERIFY(waitForLoad(view));
        window.load_toolbar();
        QCOMPARE(window.location_field()->text(), QString("/index.php?x=1"));

        // Switching to the main view takes the address bar away.
        QSignalSpy shown(&window, &MainWindow::event_show_url);
        window.tab_widget()->setCurrentIndex(0);
        QVERIFY(!window.navigation_toolbar());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toBool(), false);

        window.tab_widget()->setCurrentWidget(view);
        window.load_toolbar();
        window.location_field()->setText("/config/index.php");
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        emit window.location_field()->returnPressed();
        QVERIFY(waitUntil([&] { return finished.count() > 0; }, 30000));
        QCOMPARE(view->url(), m_server->url("/config/index.php"));
        QCOMPARE(window.location_field()->text(), QString("/config/index.php"));
    }

    void typed_addresses_data()
    {
        QTest::addColumn<QUrl>("current");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QUrl>("target");
        const QUrl page("https://127.0.0.20:8443/index.php?x=1");
        QTest::newRow("a path on the server") << page << "/config/index.php" << QUrl("https://127.0.0.20:8443/config/index.php");
        QTest::newRow("a browser page as typed") << page << "chrome://gpu" << QUrl("chrome://gpu");
        QTest::newRow("nothing reloads the server's root") << page << "" << QUrl("https://127.0.0.20:8443");
        const QUrl session("https://127.0.0.20:8443/bin/kwredirect.php?PHPSESSID=s3ss&REDIRECTION=/main.php");
        QTest::newRow("the masked field as shown reloads the page itself")
            << session << "/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/main.php" << session;
        QTest::newRow("an edited masked field gets the page's value back")
            << session << "/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/other.php"
            << QUrl("https://127.0.0.20:8443/bin/kwredirect.php?PHPSESSID=s3ss&REDIRECTION=/other.php");
        QTest::newRow("a mask for nothing the page has is not loaded") << session << "/x.php?key=***" << QUrl();
        QTest::newRow("a mask outside any value is not loaded") << session << "/bin/***" << QUrl();
        // The page's value goes back only to the page's own origin: an edit
        // that names another host, port or scheme never carries it there.
        QTest::newRow("a mask behind another host as user info is not loaded")
            << session << "@127.0.0.99/bin/kwredirect.php?PHPSESSID=***" << QUrl();
        QTest::newRow("a mask behind another port is not loaded")
            << session << ":9443/bin/kwredirect.php?PHPSESSID=***" << QUrl();
        QTest::newRow("a mask in a full address elsewhere is not loaded")
            << session << "https://127.0.0.99/bin/kwredirect.php?PHPSESSID=***" << QUrl();
        QTest::newRow("a mask in a browser page is not loaded")
            << session << "chrome://gpu?PHPSESSID=***" << QUrl();
        QTest::newRow("a path that looks like a host stays on the page's origin")
            << session << "//127.0.0.99/bin/kwredirect.php?PHPSESSID=***"
            << QUrl("https://127.0.0.20:8443//127.0.0.99/bin/kwredirect.php?PHPSESSID=s3ss");
    }

    // The field on screen never shows the session, and Return in it loads
    // the page's own address, never the mask.
    void the_address_bar_masks_the_session_and_loads_the_real_address()
    {
        MainWindow window;
        window.setConnection(false);
        const QString address = "/bin/kwredirect.php?PHPSESSID=s3ss&REDIRECTION=/main.php";
        window.setBrowser(m_server->urlString(), m_server->urlString(address), false);
        WebView *view = window.current_web_view();
        QVERIFY(waitForLoad(view));
        window.load_toolbar();
        QCOMPARE(window.location_field()->text(), QString("/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/main.php"));
        QVERIFY(!window.location_field()->text().contains("s3ss"));

        m_server->clearRequests();
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        emit window.location_field()->returnPressed();
        QVERIFY(waitUntil([&] { return finished.count() > 0; }, 30000));
        QVERIFY(m_server->waitForRequests("/bin/kwredirect.php", 1));
        QCOMPARE(QString::fromLatin1(m_server->requests("/bin/kwredirect.php").last().rawTarget), address);
        QCOMPARE(view->url(), m_server->url(address));
        QVERIFY(!window.location_field()->text().contains("s3ss"));

        // A mask that stands for nothing of the page: nothing is loaded.
        m_server->clearRequests();
        window.location_field()->setText("/index.php?key=***");
        emit window.location_field()->returnPressed();
        spin(500);
        QCOMPARE(m_server->requestCount("/index.php"), 0);
        QCOMPARE(view->url(), m_server->url(address));
        QCOMPARE(window.location_field()->text(), QString("/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/main.php"));
    }

    void typed_addresses()
    {
        QFETCH(QUrl, current);
        QFETCH(QString, typed);
        QFETCH(QUrl, target);
        QCOMPARE(MainWindow::location_target(current, typed), target);
    }

    void a_right_click_on_the_strip_icon_opens_its_settings()
    {
        MainWindow window;
        window.setConnection(false);
        window.setBrowser(m_server->urlString(), m_server->urlString("/index.php"), false);
        window.resize(1600, 900);
        window.show();
        QWidget *strip = window.icon_bar()->widgetForAction(bar_action(window, "Bandeau (clic droit pour configurer)"));
        QWidget *other = window.icon_bar()->widgetForAction(bar_action(window, "Enregistrer en favoris"));
        QVERIFY(strip && other);
        LogCapture logs;
        QTest::mousePress(other, Qt::RightButton);
        QTest::mousePress(strip, Qt::LeftButton);
        QTest::mouseRelease(strip, Qt::LeftButton);
        QVERIFY(!logs.contains("display bandeau configuration"));
        QTest::mousePress(strip, Qt::RightButton);
        QVERIFY(logs.contains("[INFO] Main Window :: catch tabwidget mouse press event :: display bandeau configuration"));
    }

    void moves_and_resizes_end_once()
    {
        MainWindow window;
        window.setConnection(false);
        window.setGeometry(100, 100, 1600, 900);
        QSignalSpy first_resize_end(&window, &MainWindow::event_window_resize_finished);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The show's own move and resize settle first (the move's timer starts first).
        QVERIFY(first_resize_end.count() > 0 || first_resize_end.wait(5000));

        QSignalSpy moves(&window, &MainWindow::event_window_move);
        QSignalSpy move_ends(&window, &MainWindow::event_window_move_finished);
        window.move(150, 120);
        window.move(170, 130);
        QVERIFY(waitUntil([&] { return moves.count() >= 2; }, 5000));
        QCOMPARE(moves.at(1).at(0).toPoint(), moves.at(0).at(1).toPoint());
        QVERIFY(waitUntil([&] { return move_ends.count() == 1; }, 5000));
        // The settle timer is what is under test: a second end would come one
        // settle period (500 ms) after the first.
        spin(800);
        QCOMPARE(move_ends.count(), 1);

        QSignalSpy resizes(&window, &MainWindow::event_window_resize);
        QSignalSpy resize_ends(&window, &MainWindow::event_window_resize_finished);
        for (int w : {1650, 1700, 1750})
            window.resize(w, 950);
        QVERIFY(waitUntil([&] { return resizes.count() >= 3; }, 5000));
        QVERIFY(waitUntil([&] { return resize_ends.count() == 1; }, 5000));
        spin(800); // one settle period and more, as above
        QCOMPARE(resize_ends.count(), 1);
    }

    void closing_stores_the_geometry_and_takes_the_tabs_away()
    {
        QPointer<MainWindow> window(new MainWindow);
        window->setConnection(false);
        WebView *view = nullptr;
        window->setBrowser(m_server->urlString(), m_server->urlString("/index.php"), false);
        view = window->current_web_view();
        QPointer<WebView> view_guard(view);
        window->setGeometry(10, 40, 1600, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        const QRect geometry = window->geometry();
        LogCapture logs;
        QVERIFY(window->close());
        QVERIFY(logs.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: %1x%2x%3x%4x0")
                                  .arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height())));
        // Written on a thread of its own, the window gone meanwhile.
        QVERIFY(waitUntil([&] { return Settings(QString{}).get_window_geometry() == geometry; }, 5000));
        QVERIFY(logs.contains("[INFO] Main Window :: closeEvent :: unload plugins in view 1"));
        QVERIFY(waitUntil([&] { return window.isNull() && view_guard.isNull(); }, 5000));
    }

    // Full screen (F11) is not a place: the store keeps the one from before,
    // as it settles and as the window closes in full screen, so that the
    // next start opens there and not at the screen's size as a normal
    // window. Broken, the store held the screen's size, not maximised.
    void full_screen_keeps_the_place_from_before()
    {
        LogCapture logs;
        QPointer<MainWindow> window(new MainWindow);
        window->setConnection(false);
        window->setGeometry(10, 40, 900, 820);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QVERIFY(logs.waitFor(QStringLiteral("Main Window :: place settled :: "), scaled(10000)));
        const QRect before = window->geometry();
        logs.clear();
        window->showFullScreen();
        QVERIFY(waitUntil([&] { return window->isFullScreen() && window->geometry() != before; }, scaled(5000)));
        QVERIFY(logs.waitFor(QStringLiteral("Main Window :: place settled :: "), scaled(10000)));
        QVERIFY(WindowPlaceWrite::wait_for_writes(QDeadlineTimer(scaled(10000))));
        QCOMPARE(Settings(QString{}).get_window_geometry(), before);
        QCOMPARE(Settings(QString{}).get_window_maximized(), false);
        QVERIFY(window->close());
        QVERIFY(logs.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: %1x%2x%3x%4x0")
                                  .arg(before.x()).arg(before.y()).arg(before.width()).arg(before.height())));
        QVERIFY(WindowPlaceWrite::wait_for_writes(QDeadlineTimer(scaled(10000))));
        QCOMPARE(Settings(QString{}).get_window_geometry(), before);
    }

    // A window dragged on a disk that holds the store's write (its lock
    // taken, as a sync of seconds would): each stop of the drag settles, and
    // its place goes to the one writer in turn. The first is written, the
    // next waits behind it and is replaced by the one after: the last place
    // is the one kept, written once. A writer per place would write each,
    // all at once, and keep whichever came last.
    void a_dragged_window_s_places_are_written_one_at_a_time_the_last_kept()
    {
        LogCapture logs;
        QPointer<MainWindow> window(new MainWindow);
        window->setConnection(false);
        window->setGeometry(10, 40, 1600, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        // The place it opened at, settled and in the store.
        QVERIFY(logs.waitFor(QStringLiteral("Main Window :: place write :: done"), scaled(10000)));
        const QString store = Http_singleton::instance()->get_config_file_path();
        QLockFile held(store + QStringLiteral(".lock"));
        QVERIFY(held.lock());
        logs.clear();
        const auto settle_at = [&](int x) {
            window->move(x, 40);
            return logs.waitFor(QStringLiteral("Main Window :: place settled :: %1x").arg(window->geometry().x()),
                                scaled(10000));
        };
        QVERIFY(settle_at(60));
        QVERIFY(logs.waitFor(QStringLiteral("Main Window :: place write :: %1x").arg(window->geometry().x()),
                             scaled(5000)));
        QVERIFY(settle_at(110));
        QVERIFY(settle_at(160));
        const QRect last = window->geometry();
        held.unlock();
        QVERIFY(WindowPlaceWrite::wait_for_writes(QDeadlineTimer(scaled(10000))));
        QStringList written;
        for (const QString &line : logs.matching(QStringLiteral("Main Window :: place write :: ")))
            if (line.section(QStringLiteral("place write :: "), 1).front().isDigit())
                written << line.section(QStringLiteral("place write :: "), 1);
        QCOMPARE(written.size(), 2);
        QVERIFY2(written.last().startsWith(QStringLiteral("%1x").arg(last.x())), qPrintable(written.join('\n')));
        QCOMPARE(Settings(QString{}).get_window_geometry(), last);
        delete window.data();
    }
};

OSTREL_TEST(TestMainWindow)
#include "tst_main_window.moc"
