#include "app/BrowserApplication.h"
#include "app/ExternalPincode.h"
#include "app/Main.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebView.h"
#include "canvas/BandeauConfig.h"
#include "canvas/Canvas.h"
#include "canvas/Bandeau_display.h"
#include "browser/MainToolbar.h"
#include "connection/FavorisRegister.h"
#include "connection/ServeurConnectionWidget.h"
#include "downloads/KWDownload_log.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "ptz/NativePTZInterface.h"
#include "settings/Settings.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/DialogAnswerer.h"
#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// An encode job in the window's downloads tab: its Stop makes it cancellable.
static void add_running_row(MainWindow *window, const QString &path)
{
    auto *row = new DownloadEncodeItem_Presentation(nullptr, path);
    row->setType("encode");
    window->display_download_details(QList<Presentation_Interface *>{row});
}

// A window whose downloads tab shows an encode job, with a download of
// `home` pending in the journal.
static MainWindow *window_with_running_downloads(const TempHome &home)
{
    KWDownload_log::add("a.kwvideo", "10", "https://127.0.0.1/a", home.root() + "/a.kwvideo");
    auto *window = new MainWindow;
    window->setConnection(false);
    add_running_row(window, home.root() + "/a.mp4");
    return window;
}

// Two main windows of the application, as a user opens them, with a
// download of `home` pending in the journal.
static std::pair<QPointer<MainWindow>, QPointer<MainWindow>> two_windows(BrowserApplication *app, const TempHome &home)
{
    KWDownload_log::add("a.kwvideo", "10", "https://127.0.0.1/a", home.root() + "/a.kwvideo");
    app->downloads_resumed = true;
    return {app->newMainWindow(true, false, 0, 0, 1000, 700, 0), app->newMainWindow(true, false, 40, 40, 1000, 700, 0)};
}

// The downloads questions shown over a window.
static QList<QMessageBox *> downloads_questions(MainWindow *window)
{
    QList<QMessageBox *> shown;
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        if (box->isVisible() && box->text() == "Téléchargements actifs")
            shown << box;
    return shown;
}

// The first of them answered by its button.
static void answer_downloads_question(MainWindow *window, const QString &text)
{
    for (QAbstractButton *button : downloads_questions(window).value(0)->buttons())
        if (button->text() == text)
            button->click();
}

// Windows over a real server page that publishes its session: the camera
// strip, favourite registration and the workspace restore.
class TestWindowPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;

    QByteArray page() const
    {
        return "<html><head><title>Accueil</title><script>\n"
               "var kwusersession = '{\"sessionid\":\"SESS-77\",\"user_login\":\"operateur\","
               "\"server_address\":\"127.0.0.1\",\"server_port\":\""
               + QByteArray::number(m_server->port())
               + "\"}';\n"
                 "var kwuserjsondata = '{\"user_login\":\"operateur\",\"user_pass64\":\"c2VjcmV0LXBhc3M=\"}';\n"
                 "</script></head><body>ab ab ab</body></html>";
    }

    // A window with the connection page and one web tab on the server page,
    // its session values read.
    WebView *connect(MainWindow &window, bool with_connection_page = true)
    {
        if (with_connection_page)
            window.setConnection(false);
        window.setBrowser(m_server->baseUrl().toString(), m_server->urlString("/main.php"), false);
        WebView *view = window.current_web_view();
        if (!view || !waitUntil([&] { return view->get_session_id() == "SESS-77"; }, 30000))
            return nullptr;
        return view;
    }

    // The server's workspaces document holding these windows for this computer.
    static QString workspace_document(const QString &windows)
    {
        return "{\"workspaces\":[{\"app_uuid\":\"" + UserWorkspace::computer_app_uuid()
               + "\",\"app_position\":{\"user_name\":\"op\",\"windows\":[" + windows + "]}}]}";
    }

private slots:
    void init()
    {
        // Each test stands for a start of its own: the workspace is offered again.
        UserWorkspace_utility::forget_workspace_offer();
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        m_server->on("GET", "/main.php", HttpReply::html(page()));
        m_server->onPrefix("GET", "/bin/kwredirect.php", HttpReply::html("<html><body>ok</body></html>"));
        m_server->on("GET", "/ctrl/cameras", HttpReply::json("{\"cameras\":[]}"));
    }

    void cleanup() { m_server.reset(); }

    void the_strip_opens_for_the_current_server_and_reopens_fresh()
    {
        TempHome home;
        MainWindow window;
        WebView *view = connect(window);
        QVERIFY(view);
        LogCapture logs;
        const QString base = "http://127.0.0.1:" + QString::number(m_server->port());
        // One tile configured for this server and user; the server knows no camera.
        Settings(QString{}).set_bandeau_config(base + "-operateur", 1, 0, 0, 0, 1, 0);

        window.on_action_bandeau_display_triggered();
        QPointer<Bandeau_display> first = window.bandeau();
        QVERIFY(first);
        QTRY_VERIFY_WITH_TIMEOUT(first->is_open(), 15000);
        QVERIFY(logs.contains("[INFO] Main Window :: Event bandeau display :: create bandeau :: " + base));
        QVERIFY(logs.contains("[INFO] Bandeau Display :: construct " + base));

        // Again while its window is open: it closes and a fresh strip opens.
        window.on_action_bandeau_display_triggered();
        QTRY_VERIFY(window.bandeau() && window.bandeau() != first.data());
        QTRY_VERIFY(!first);
        QTRY_VERIFY_WITH_TIMEOUT(window.bandeau()->is_open(), 15000);

        // A tile opens the camera's page in a new tab through the hand-over.
        const int tabs = window.tab_widget()->count();
        window.bandeau()->open_camera("4");
        QVERIFY(m_server->waitForRequests("/bin/kwredirect.php", 1, 30000));
        const QUrlQuery query(m_server->requests("/bin/kwredirect.php").first().query);
        QCOMPARE(query.queryItemValue("PHPSESSID", QUrl::FullyDecoded), QString("SESS-77"));
        QCOMPARE(QByteArray::fromBase64(query.queryItemValue("REDIRECTION", QUrl::FullyDecoded).toLatin1()),
                 QByteArray("/main.php?section=liveview&idcam=4"));
        QCOMPARE(window.tab_widget()->count(), tabs + 1);

        // The hand-over page has no title: the tab is titled with its address,
        // and neither the tab nor its tool tip shows the session.
        TabWidget *tab_widget = window.tab_widget();
        const int opened = tab_widget->count() - 1;
        WebView *handed = tab_widget->web_view_at(opened);
        QVERIFY(handed);
        QVERIFY(waitUntil([&] { return handed->title().contains("kwredirect"); }, 30000));
        QVERIFY(waitUntil([&] { return tab_widget->tabText(opened).contains("kwredirect"); }, 10000));
        for (const QString &shown : QStringList{tab_widget->tabText(opened), tab_widget->tabToolTip(opened),
                                                window.windowTitle()})
            QVERIFY2(!shown.contains("SESS-77"), qPrintable(shown));
        QVERIFY(tab_widget->tabText(opened).contains("PHPSESSID=***"));

        // The strip's own window closed by the user: the object goes, the next action makes a new one.
        window.bandeau()->close_window();
        QTRY_VERIFY(!window.bandeau());

        window.on_action_bandeau_config_triggered();
        QPointer<BandeauConfig> config = window.bandeau_config();
        QVERIFY(config);
        QCOMPARE(config->windowTitle(), QString("Configuration du bandeau"));
        window.on_action_bandeau_config_triggered();
        QCOMPARE(window.bandeau_config(), config.data());
        config->reject();
        QTRY_VERIFY(!window.bandeau_config());
    }

    void a_pin_guards_the_favourite_and_a_wrong_code_is_told_once()
    {
        TempHome home;
        QFile pin(home.external("pin.conf"));
        QVERIFY(pin.open(QIODevice::WriteOnly));
        pin.write(ExternalPincode::encrypt_data("Ab12").toUtf8() + "\n");
        pin.close();
        MainWindow window;
        QVERIFY(connect(window));
        QSignalSpy started(&window, &MainWindow::favorite_registration_started);
        QPointer<FavorisRegister> registration;
        QObject::connect(&window, &MainWindow::favorite_registration_started, this,
                         [&registration](FavorisRegister *made) { registration = made; });

        DialogAnswerer answerer;
        answerer.enterText("ab12");
        answerer.accept("Code PIN incorrect");
        window.check_register_favorite();
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QCOMPARE(answerer.seen().at(0).title, QString("Message de securité."));
        QCOMPARE(answerer.seen().at(0).label, QString("Entrez le code pour confirmer l'ajout d'un favoris."));
        QCOMPARE(answerer.seen().at(1).text, QString("Code PIN incorrect. Veuillez contacter votre administrateur."));
        // A registration starts from a script's answer: the page answers in order,
        // so one would have started before this round trip ends.
        QVERIFY(window.current_web_view());
        bool answered = false;
        WebPageTester::runJs(window.current_web_view()->page(), "1", 10000, &answered);
        QVERIFY(answered);
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(started.count(), 0);

        LogCapture logs;
        answerer.enterText("Ab12");
        answerer.setUnscriptedTimeout(500);
        window.check_register_favorite();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000);
        // The registration ends itself once its exchange with the server is over.
        QTRY_VERIFY_WITH_TIMEOUT(!registration, 30000);
        QVERIFY(logs.contains("[INFO] Main Window :: g_user_login value     :: operateur"));
        QVERIFY(!logs.contains("SESS-77"));
        QVERIFY(!logs.contains("c2VjcmV0LXBhc3M="));
        QVERIFY(!logs.contains("user_pass64"));
    }

    // A page that publishes no account data: the favourite asks for it
    // without a script error in the page's console.
    void a_favourite_on_a_page_without_account_data_raises_no_script_error()
    {
        TempHome home;
        QByteArray plain = page();
        plain.replace("var kwuserjsondata", "var other_data");
        m_server->on("GET", "/main.php", HttpReply::html(plain));
        MainWindow window;
        QVERIFY(connect(window));
        QSignalSpy started(&window, &MainWindow::favorite_registration_started);
        DialogAnswerer answerer;
        answerer.setUnscriptedTimeout(500);
        LogCapture logs;
        window.check_register_favorite();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000);
        bool answered = false;
        WebPageTester::runJs(window.current_web_view()->page(), "1", 10000, &answered);
        QVERIFY(answered);
        for (const LogCapture::Entry &entry : logs.entries())
            QVERIFY2(!entry.raw.contains("ReferenceError") && !entry.raw.contains("kwuserjsondata is not defined"),
                     qPrintable(entry.raw));
    }

    void tab_and_browser_shortcuts_open_their_address()
    {
        TempHome home;
        QFile conf(home.external("shortcuts.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("{\"shortcuts_list\":["
                   "{\"icon\":\"\",\"name\":\"Cartes\",\"url\":\"/main.php?section=map\",\"type\":\"onglet\"},"
                   "{\"icon\":\"\",\"name\":\"Doc\",\"url\":\"ostreltest://doc/page\",\"type\":\"navigateur\"}]}");
        conf.close();
        DialogAnswerer answerer(500);
        MainWindow window;
        QVERIFY(connect(window));
        window.on_menuAlt_triggered();
        // The bar is rebuilt at each tab change: an entry is looked up when used.
        const auto bar_action = [&window](const QString &text) -> QAction * {
            for (QAction *action : window.icon_bar()->actions())
                if (action->text() == text)
                    return action;
            return nullptr;
        };
        QAction *tab = bar_action("Cartes");
        QVERIFY(tab && bar_action("Doc"));
        tab->trigger();
        QVERIFY(m_server->waitForRequests("/bin/kwredirect.php", 1, 30000));
        const QUrlQuery query(m_server->requests("/bin/kwredirect.php").first().query);
        QCOMPARE(query.queryItemValue("PHPSESSID", QUrl::FullyDecoded), QString("SESS-77"));
        QCOMPARE(QByteArray::fromBase64(query.queryItemValue("REDIRECTION", QUrl::FullyDecoded).toLatin1()),
                 QByteArray("/main.php?section=map"));

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("ostreltest", &catcher, "open");
        window.on_menuAlt_triggered();
        QAction *browser = bar_action("Doc");
        QVERIFY(browser);
        browser->trigger();
        QDesktopServices::unsetUrlHandler("ostreltest");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl("ostreltest://doc/page")});
    }

    void the_search_bar_finds_in_the_current_page()
    {
        TempHome home;
        MainWindow window;
        WebView *view = connect(window);
        QVERIFY(view);
        window.tab_widget()->setCurrentWidget(view);
        QSignalSpy found(view->page(), &QWebEnginePage::findTextFinished);
        window.display_search_toolbar();
        QVERIFY(window.search_field());
        QTest::keyClicks(window.search_field(), "ab");
        QTRY_VERIFY_WITH_TIMEOUT(found.count() >= 2, 10000);
        auto last = [&] { return found.last().first().value<QWebEngineFindTextResult>(); };
        QTRY_COMPARE_WITH_TIMEOUT(last().numberOfMatches(), 3, 10000);
        const int first = last().activeMatch();
        QTest::keyClick(window.search_field(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(last().activeMatch(), first + 1, 10000);
        window.search_previous_text();
        QTRY_COMPARE_WITH_TIMEOUT(last().activeMatch(), first, 10000);
        // Closing the bar clears the highlights.
        window.display_search_toolbar();
        QTRY_COMPARE_WITH_TIMEOUT(last().numberOfMatches(), 0, 10000);
    }

    // The question waits for its answer without a loop of its own: the
    // close is refused at once, "Non" keeps the window and its downloads,
    // "Oui" closes it.
    void closing_with_running_downloads_asks_first()
    {
        TempHome home;
        MainWindow *window = window_with_running_downloads(home);
        QPointer<MainWindow> alive(window);

        DialogAnswerer answerer;
        answerer.pressButton("Non");
        QVERIFY(!window->close());
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.last().text, QString("Téléchargements actifs"));
        QCOMPARE(answerer.last().informativeText, QString("Souhaitez-vous annuler les téléchargements actifs ?"));
        QTRY_COMPARE(answerer.pendingAnswers(), 0);
        spin(100);
        QVERIFY(alive);
        QCOMPARE(KWDownload_log::pending_files().size(), 1);
        QVERIFY(window->tab_widget());

        answerer.pressButton("Oui");
        QVERIFY(!window->close());
        QTRY_VERIFY(!alive);
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        // Asked once per close: the downloads tab closing with the window
        // does not ask again.
        QCOMPARE(answerer.count(), 2);
    }

    // Escape on the address page leaves the program as closing its last
    // window does: the running downloads of every main window are asked
    // about first, in one question, and "Non" keeps every window, their
    // downloads and the program, a window opened before as well.
    void escape_on_the_address_page_asks_about_running_downloads_data()
    {
        QTest::addColumn<QString>("other"); // the window opened before: "", "idle", "running"
        QTest::newRow("one window") << "";
        QTest::newRow("a window without downloads opened before") << "idle";
        QTest::newRow("two windows with downloads") << "running";
    }
    void escape_on_the_address_page_asks_about_running_downloads()
    {
        QFETCH(QString, other);
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        KWDownload_log::add("a.kwvideo", "10", "https://127.0.0.1/a", home.root() + "/a.kwvideo");
        // The start's notice of the journal's downloads is not this row's.
        app->downloads_resumed = true;
        const auto with_a_running_row = [&](MainWindow *window, const QString &name) {
            auto *row = new DownloadEncodeItem_Presentation(nullptr, home.root() + "/" + name);
            row->setType("encode");
            window->display_download_details(QList<Presentation_Interface *>{row});
        };
        QPointer<MainWindow> before;
        if (!other.isEmpty()) {
            before = app->newMainWindow(true, false, 0, 0, 1000, 700, 0);
            if (other == "running")
                with_a_running_row(before, "b.mp4");
        }
        MainWindow *window = app->newMainWindow(true, false, 0, 0, 1200, 800, 0);
        QPointer<MainWindow> alive(window);
        with_a_running_row(window, "a.mp4");
        auto *page = window->findChild<ServeurConnectionWidget *>();
        QVERIFY(page);
        auto *field = page->findChild<QLineEdit *>("inServeur");
        QVERIFY(field);

        DialogAnswerer answerer;
        answerer.pressButton("Non");
        LogCapture logs;
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.last().text, QString("Téléchargements actifs"));
        QVERIFY(logs.waitFor("[INFO] MAIN :: quit :: a window stayed open", 5000));
        spin(100);
        QCOMPARE(answerer.count(), 1);
        QVERIFY(alive && window->isVisible());
        if (!other.isEmpty())
            QVERIFY(before && before->isVisible());
        QCOMPARE(KWDownload_log::pending_files().size(), 1);
        QVERIFY(!Startup::quit_asked());

        answerer.pressButton("Oui");
        if (other == "running")
            answerer.pressButton("Oui");
        window->close();
        if (before)
            before->close();
        QTRY_VERIFY(!alive);
        QTRY_VERIFY(!before);
    }

    // Two windows each asking about their downloads (each closed by the
    // user) when Escape's quit comes: the quit asks no third question, it
    // waits for the first window's; that "Non" keeps both windows and the
    // second question, whose "Oui" then closes its window alone.
    void a_quit_while_two_windows_ask_adds_no_question()
    {
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        auto [first, second] = two_windows(app, home);
        add_running_row(first, home.root() + "/1.mp4");
        add_running_row(second, home.root() + "/2.mp4");
        const auto questions = downloads_questions;
        const auto answer = answer_downloads_question;
        QVERIFY(!first->close());
        QVERIFY(!second->close());
        QCOMPARE(questions(first).size(), 1);
        QCOMPARE(questions(second).size(), 1);
        LogCapture logs;
        Startup::quit_as_last_window_closes();
        spin(200);
        QCOMPARE(questions(first).size(), 1);
        QCOMPARE(questions(second).size(), 1);
        answer(first, "Non");
        QVERIFY(logs.waitFor("[INFO] MAIN :: quit :: a window stayed open", 5000));
        QVERIFY(first && first->isVisible());
        QVERIFY(second && second->isVisible());
        QVERIFY(!Startup::quit_asked());
        QCOMPARE(questions(second).size(), 1);
        answer(second, "Oui");
        QTRY_VERIFY(!second);
        QVERIFY(first && first->isVisible());

        QVERIFY(!first->close());
        QTRY_COMPARE(questions(first).size(), 1);
        answer(first, "Oui");
        QTRY_VERIFY(!first);
    }

    // Escape's quit from a window without downloads while another has some:
    // the question is shown over the window where the key was pressed, the
    // one the user looks at; "Non" keeps both.
    void the_quit_question_is_shown_over_the_window_that_asked()
    {
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        auto [downloading, pressed] = two_windows(app, home);
        add_running_row(downloading, home.root() + "/1.mp4");
        Startup::quit_as_last_window_closes(pressed->findChild<ServeurConnectionWidget *>());
        QTRY_COMPARE(downloads_questions(pressed).size(), 1);
        QVERIFY(downloads_questions(downloading).isEmpty());
        LogCapture logs;
        answer_downloads_question(pressed, "Non");
        QVERIFY(logs.waitFor("[INFO] MAIN :: quit :: a window stayed open", 5000));
        QVERIFY(downloading && downloading->isVisible());
        QVERIFY(pressed && pressed->isVisible());
        QVERIFY(!Startup::quit_asked());
        QVERIFY(pressed->close());
        // Its download stopped, the window goes without asking again.
        for (Centralwidget_kwdownload *host : downloading->findChildren<Centralwidget_kwdownload *>())
            host->cancel_downloads();
        QVERIFY(downloading->close());
        QTRY_VERIFY(!pressed);
        QTRY_VERIFY(!downloading);
    }

    // A window closed by a user who never downloaded anything builds no
    // journal (a synced write on the quit's time), and one that reads as
    // broken is left as it is, not replaced by an empty one.
    void a_window_closed_with_nothing_downloaded_leaves_the_journal_alone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("cut") << QByteArray("{\"/x/a\":{\"is_downl");
    }
    void a_window_closed_with_nothing_downloaded_leaves_the_journal_alone()
    {
        QFETCH(QByteArray, content);
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        app->downloads_resumed = true;
        const QString path = KWDownload_log::file_path();
        if (!content.isNull()) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        QPointer<MainWindow> window = app->newMainWindow(true, false, 0, 0, 800, 600, 0);
        QVERIFY(window->close());
        QTRY_VERIFY(!window);
        QVERIFY(KWDownload_log::wait_written(QDeadlineTimer(scaled(10000))));
        if (content.isNull()) {
            QVERIFY(!QFile::exists(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    // A wall on two screens, a window on each with a camera moving: at the
    // quit every camera's stop goes out before any window writes its place
    // or the downloads journal (an SD card, a busy disk), the second
    // window's as the first's, and each camera is stopped.
    void a_quit_stops_the_cameras_of_every_window_before_the_disk()
    {
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        app->downloads_resumed = true;
        LiveCameraStream video;
        QVERIFY(video.prepare(VideoCodec::Mjpeg, 320, 180));
        video.serve(*m_server, QStringLiteral("/mjpeg"));
        video.start(25);
        m_server->on("GET", "/wall", HttpReply::html(bridgePage("Mur", "S-WALL", "mur", "margin:0")));
        QVERIFY(passConnectionCheck(*m_server));
        std::vector<std::unique_ptr<FakePtzCamera>> cams;
        QList<QPointer<MainWindow>> windows;
        for (int i = 0; i < 2; ++i) {
            cams.push_back(std::make_unique<FakePtzCamera>(FakePtzCamera::Vendor::Hik));
            QVERIFY(cams.back()->start());
            MainWindow *window = app->newMainWindow(true, false, 40 * i, 40 * i, 800, 600, 0);
            windows << window;
            WebView *view = openBridgeTab(window, m_server->url("/wall"));
            QVERIFY(view);
            QVERIFY(sendToClient(view, QJsonObject{{"mesg_type", "video_overlay_load"}, {"codec", "mjpeg"},
                                                   {"ip", "127.0.0.1"}, {"proto", "http"},
                                                   {"url", "/mjpeg?cam=1&id=5"}, {"video_id", 5},
                                                   {"videoport", int(m_server->port())}, {"videobuffer", 0},
                                                   {"left", 10}, {"top", 20}, {"width", 320}, {"height", 180},
                                                   {"direct_ptz_driver", "HIK"}, {"direct_ptz_ip", cams.back()->host()},
                                                   {"direct_ptz_port", cams.back()->port().toInt()},
                                                   {"direct_ptz_user", "admin"}, {"direct_ptz_password", "s3cret"},
                                                   {"direct_ptz_channel", 1}}));
            const auto ptz = [view]() -> NativePTZInterface * {
                VideoPlugin *plugin = view->get_plugin_controller()->find_plugin(5);
                return plugin && plugin->canvas() ? plugin->canvas()->get_native_ptz() : nullptr;
            };
            QVERIFY(waitUntil([&] { return ptz() != nullptr; }, scaled(20000)));
            QVERIFY(sendToClient(view, QJsonObject{{"mesg_type", "ptz_control"}, {"plugin_id", 5},
                                                   {"type", "continuous"}, {"ptz", "20,0,0"}}));
            QVERIFY(waitUntil([&] { return !cams.back()->commands().isEmpty() && ptz()->is_request_finished(); },
                              scaled(10000)));
        }
        LogCapture logs;
        Startup::close_main_windows();
        for (const QPointer<MainWindow> &window : windows)
            QTRY_VERIFY_WITH_TIMEOUT(!window, scaled(10000));
        for (const auto &cam : cams)
            QVERIFY2(waitUntil([&] { return cam->commands().last().body.contains("<pan>0</pan>"); }, scaled(10000)),
                     qPrintable(cam->port()));
        const QStringList lines = logs.lines();
        int last_stop = -1, first_disk = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].contains("Main Window :: closeEvent :: unload plugins in view"))
                last_stop = i;
            if (first_disk < 0 && (lines[i].contains("closeEvent :: register geometry")
                                   || lines[i].contains("KWDownload_log :: clear finished")))
                first_disk = i;
        }
        QVERIFY(last_stop >= 0 && first_disk >= 0);
        QVERIFY2(last_stop < first_disk, qPrintable(lines.mid(first_disk, last_stop - first_disk + 1).join("\n")));
    }

    // The window closed while its downloads tab asks (a second close): one
    // question for both; its "Oui" closes the tab and the window.
    void the_window_closed_while_its_downloads_tab_asks()
    {
        TempHome home;
        MainWindow *window = window_with_running_downloads(home);
        QPointer<MainWindow> alive(window);
        int tab = -1;
        for (int i = 0; i < window->tab_widget()->count(); ++i)
            if (qobject_cast<Centralwidget_kwdownload *>(window->tab_widget()->widget(i)))
                tab = i;
        QVERIFY(tab > 0);

        DialogAnswerer answerer;
        // Under the tab's question, the window closes; then "Oui".
        answerer.custom([&](QWidget *dialog) {
            QVERIFY(!window->close());
            // The same question, not a second one.
            QTimer::singleShot(0, dialog, [dialog] {
                for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                    if (button->text() == "Oui")
                        button->click();
            });
        });
        window->tab_widget()->closeTab(tab);
        QTRY_VERIFY(!alive);
        QCOMPARE(answerer.count(), 1);
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    void a_restore_reopens_the_saved_windows_up_to_the_cap()
    {
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        TempHome home;
        MainWindow *window = app->newMainWindow(true, false, 0, 0, 1600, 900, 0);
        QVERIFY(connect(*window, false));
        const bool quit_on_last = QApplication::quitOnLastWindowClosed();

        QString windows;
        for (int i = 0; i < 20; ++i) {
            if (i)
                windows += ",";
            windows += QStringLiteral("{\"window_id\":%1,\"maximized\":0,\"position\":[%2,0,1600,900]%3}")
                           .arg(i)
                           .arg(i * 10)
                           .arg(i == 0 ? ",\"tabs\":[{\"tab_id\":1,\"tab_url\":\"/main.php?x=1\"}]" : "");
        }
        const QString document = workspace_document(windows);

        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        QPointer<MainWindow> old(window);
        UserWorkspace_utility utility(QString("http"), QString("127.0.0.1"), QString::number(m_server->port()));
        utility.restore_user_workspace(nullptr, document);
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().at(0).text, QString("Espace de travail utilisateur"));
        QStringList buttons = answerer.seen().at(0).buttons;
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Non", "Oui"}));
        QTRY_VERIFY_WITH_TIMEOUT(!old, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(app->mainWindows().size(), int(UserWorkspace_utility::kMaxRestoredWindows), 10000);
        QVERIFY(m_server->waitForRequests("/bin/kwredirect.php", 1, 30000));
        const QUrlQuery query(m_server->requests("/bin/kwredirect.php").first().query);
        QCOMPARE(query.queryItemValue("PHPSESSID", QUrl::FullyDecoded), QString("SESS-77"));
        QCOMPARE(QByteArray::fromBase64(query.queryItemValue("REDIRECTION", QUrl::FullyDecoded).toLatin1()),
                 QByteArray("/main.php?x=1"));
        QCOMPARE(QApplication::quitOnLastWindowClosed(), quit_on_last);
        for (MainWindow *opened : app->mainWindows())
            opened->close();
        QTRY_VERIFY(app->mainWindows().isEmpty());
    }

    // The restore closes every window first: one saved on a monitor since
    // unplugged must open where the user can reach it, one on a screen stays.
    void a_window_saved_off_every_screen_opens_on_one()
    {
        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        QScreen *primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        TempHome home;
        MainWindow *window = app->newMainWindow(true, false, 0, 0, 400, 300, 0);
        QVERIFY(connect(*window, false));
        const QRect area = primary->availableGeometry();
        const QRect kept(area.x() + 10, area.y() + 20, area.width() / 2, area.height() / 2);
        // Right of every screen, as a window left on an external monitor.
        const QRect off(primary->virtualGeometry().right() + 1, area.y() + 80, 1600, 900);
        const auto position = [](const QRect &r) {
            return QStringLiteral("[%1,%2,%3,%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        const QString windows = QStringLiteral("{\"window_id\":0,\"maximized\":0,\"position\":%1},"
                                               "{\"window_id\":1,\"maximized\":0,\"position\":%2}")
                                    .arg(position(kept), position(off));

        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        QPointer<MainWindow> old(window);
        UserWorkspace_utility utility(QString("http"), QString("127.0.0.1"), QString::number(m_server->port()));
        utility.restore_user_workspace(nullptr, workspace_document(windows));
        QTRY_VERIFY_WITH_TIMEOUT(!old, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(app->mainWindows().size(), 2, 10000);
        const QList<MainWindow *> opened = app->mainWindows();
        // Both whole on the screen: raised to their minimum, which this
        // 800x600 screen bounds, neither keeps its saved corner here.
        for (MainWindow *w : opened)
            QVERIFY2(area.contains(w->frameGeometry()),
                     qPrintable(position(w->frameGeometry()) + " out of " + position(area)));
        for (MainWindow *w : opened)
            w->close();
        QTRY_VERIFY(app->mainWindows().isEmpty());
    }
};

OSTREL_TEST(TestWindowPages)
#include "tst_window_pages.moc"
