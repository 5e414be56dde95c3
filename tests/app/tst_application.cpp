/*
 * Runs the application object, its windows and the start-up helpers inside the test process, with
 * small servers on the loopback address standing in for the real one. The window tests share the
 * process-wide BrowserApplication and Http_singleton, so a changed start URL, kiosk flag or retry
 * pace is put back by the test that changed it. The network tests open a window, turn the event
 * loop until the connection test's `checked` signal has given its outcomes, and then compare these
 * with the dialogs seen, the requests served or the lines logged. The start-up tests mostly call
 * plain functions with a value and compare the answer.
 */
#include "app/BrowserApplication.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "app/Main.h"
#include "app/ScreenPlacement.h"
#include "browser/MainWindow.h"
#include "connection/ConnectionTest.h"
#include "downloads/DownloadManager.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Deletes the windows directly instead of closing them, so nothing is left waiting for an event
// loop when the next test starts. Tests that compare the whole window list depend on it.
void close_all_windows()
{
    for (MainWindow *w : BrowserApplication::instance()->mainWindows())
        delete w;
    BrowserApplication::instance()->prune_windows();
}

} // namespace

// The settings these tests store go under a temporary external path, set before the first test and
// put back after the last, so they never land in the path that was in use before.
class TestBrowserApplication : public QObject
{
    Q_OBJECT
    QTemporaryDir m_external;
    QString m_savedExternal;

private slots:
    void initTestCase()
    {
        QVERIFY(BrowserApplication::instance());
        m_savedExternal = Http_singleton::instance()->get_external_path();
        // The path is given with its closing slash; the settings file then lies at
        // external/config.conf below it, which is where the geometry test removes it.
        Http_singleton::instance()->set_external_path(m_external.path() + QLatin1Char('/'));
    }
    void cleanupTestCase() { Http_singleton::instance()->set_external_path(m_savedExternal); }
    // Qt Test calls this after each test function and each data row, also when a check failed and
    // returned early, so a failing test does not hand its windows to the next one.
    void cleanup() { close_all_windows(); }

    void windows_are_listed_oldest_first_and_newest_is_default()
    {
        BrowserApplication *app = BrowserApplication::instance();
        MainWindow *first = app->newMainWindow(false);
        MainWindow *second = app->newMainWindow(false);
        QVERIFY(first != second);
        QVERIFY(!first->isVisible()); // the caller shows a plain window
        // The list is in parentheses because the macro would take the comma between the two
        // windows for one between its own arguments. The one-window lists below have no such
        // comma.
        QCOMPARE(app->mainWindows(), (QList<MainWindow *>{first, second}));
        QCOMPARE(app->mainWindow(), second);

        // No prune_windows() here: the list and the default window have to follow a plain delete
        // by themselves.
        delete second;
        QCOMPARE(app->mainWindows(), QList<MainWindow *>{first});
        QCOMPARE(app->mainWindow(), first);
    }

    // Holds only from an empty list, which cleanup() leaves after the test before. The window made
    // on demand must also be listed, or a second call would make another.
    void main_window_creates_one_when_there_is_none()
    {
        BrowserApplication *app = BrowserApplication::instance();
        QVERIFY(app->mainWindows().isEmpty());
        MainWindow *w = app->mainWindow();
        QVERIFY(w);
        QCOMPARE(app->mainWindows(), QList<MainWindow *>{w});
    }

    // On the 800x600 screen the row partly outside reaches x = 700 + 400 = 1100 and y = 500 + 400
    // = 900, so it has to be moved as well as sized. The first row passes a width and height of -1
    // for a geometry that was never stored, and expects a maximized window.
    void window_geometry_comes_from_the_settings_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("expectMaximized");
        QTest::newRow("nothing stored") << QRect(0, 0, -1, -1) << true << true;
        QTest::newRow("inside a screen") << QRect(10, 20, 300, 200) << false << false;
        QTest::newRow("partly outside every screen") << QRect(700, 500, 400, 400) << false << false;
        QTest::newRow("stored maximized") << QRect(10, 20, 300, 200) << true << true;
    }

    void window_geometry_comes_from_the_settings()
    {
        QFETCH(QRect, stored);
        QFETCH(bool, maximized);
        QFETCH(bool, expectMaximized);
        {
            // Braces, since with parentheses this line would declare a function. The block ends
            // the object before the window opens, so the window has to find the geometry through
            // the settings and not through this object.
            Settings settings{QString()};
            settings.set_window_geometry(stored.x(), stored.y(), stored.width(), stored.height(), maximized);
        }
        MainWindow *w = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(w->isVisible());
        QCOMPARE(w->isMaximized(), expectMaximized);
        if (!expectMaximized) {
            // Smaller than the pages are laid out for, on a screen (800x600
            // here) that cannot hold that either: raised to what the
            // screen's area holds with the window's frame, and whole on it.
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            // frameGeometry() counts the window manager's borders and title bar, size() does not;
            // the difference is what the frame takes from the screen's area.
            const QSize frame = w->frameGeometry().size() - w->size();
            QCOMPARE(w->size(), ScreenPlacement::minimum_on(MainWindow::kLaidOutSize, area, frame));
            QVERIFY2(area.contains(w->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                    .arg(w->frameGeometry().x())
                                                                    .arg(w->frameGeometry().y())
                                                                    .arg(w->frameGeometry().width())
                                                                    .arg(w->frameGeometry().height())));
        }
        // The next row or test must not find this row's geometry.
        QFile::remove(m_external.path() + QStringLiteral("/external/config.conf"));
    }

    // Opening a window with a start URL must prepare the connection test: the server part keeps
    // scheme, host and port, with 443 filled in for https when the URL names none, while the URL
    // to open afterwards stays as it was given, path included.
    void start_url_is_tested_through_the_server_check()
    {
        BrowserApplication *app = BrowserApplication::instance();
        const QString saved = app->start_url();
        app->set_start_url(QStringLiteral("https://127.0.0.5/importation"));
        app->newMainWindow(true);
        ConnectionTest *test = app->connection_test();
        QVERIFY(test);
        QVERIFY(!test->get_ssl_check());
        QCOMPARE(test->url_server(), QStringLiteral("https://127.0.0.5:443"));
        QCOMPARE(test->url_auto_connect(), QStringLiteral("https://127.0.0.5/importation"));

        app->set_start_url(QStringLiteral("http://127.0.0.6:8080/x"));
        app->newMainWindow(true);
        // Were there a new object per window, a spy or connection made on the first would miss the
        // later checks.
        QCOMPARE(app->connection_test(), test); // one test object for the life of the process
        QCOMPARE(test->url_server(), QStringLiteral("http://127.0.0.6:8080"));
        app->set_start_url(saved);
    }

    // The start URL's server offers a certificate the user refuses: the
    // window says so, it does not stay an empty address band.
    void a_start_url_whose_certificate_is_refused_is_told()
    {
        using namespace ostrel::test;
        const TestCert &cert = TestCertificates::instance().selfSigned();
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.certPath, cert.keyPath));
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        DialogAnswerer answerer(500);
        // Answers the certificate question with a refusal.
        answerer.pressButton(QStringLiteral("Non"));
        BrowserApplication *app = BrowserApplication::instance();
        const QString saved = app->start_url();
        app->set_start_url(server.baseUrl().toString() + QStringLiteral("/index.php"));
        app->newMainWindow(true);
        // Put back at once, before any check can return early: the window has already taken the
        // URL when newMainWindow() returns.
        app->set_start_url(saved);
        // Attached after the window is opened, which is early enough as long as the outcome comes
        // from the event loop, first turned by the wait below.
        QSignalSpy checked(app->connection_test(), &ConnectionTest::checked);
        QVERIFY(waitUntil([&] { return checked.count() > 0; }, 30000));
        QCOMPARE(checked.first().at(0).value<ConnectionTest::Outcome>().result,
                 ConnectionTest::Result::CertificateRefused);
        // Read again at each turn of the wait, since the message may come after the `checked`
        // signal. The longer text tells it from the plain "Echec de connexion" of a server that
        // cannot be reached.
        const auto told = [&] {
            for (const DialogAnswerer::Seen &seen : answerer.seen())
                if (seen.text.contains(QStringLiteral("Echec de connexion sécurisée")))
                    return true;
            return false;
        };
        QVERIFY(waitUntil(told, 10000));
        // A refusal must stop before the page: only the server check may have spoken to this
        // server.
        QCOMPARE(server.requestCount("/index.php"), 0);
    }

    // A wall's display starts before its server (a power cut): it tries
    // again, says so once, and opens the page as soon as the server answers.
    void a_kiosk_waits_for_its_server_data()
    {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("kiosk") << true;
        QTest::newRow("start URL over the connection page") << false;
    }

    void a_kiosk_waits_for_its_server()
    {
        using namespace ostrel::test;
        QFETCH(bool, kiosk);
        quint16 port = 0;
        {
            // Listening without a port lets the system choose a free one. The probe closes at the
            // end of the block, so connections to that port are refused until the test's server
            // takes the same number.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        DialogAnswerer answerer(60000);
        BrowserApplication *app = BrowserApplication::instance();
        const QString saved = app->start_url();
        // Set only around the opening of the window; the later tries run with the flag already
        // cleared, and the next row starts from a known state.
        Http_singleton::instance()->set_kiosk(kiosk);
        app->set_start_url(QStringLiteral("http://127.0.0.1:%1/index.php").arg(port));
        app->newMainWindow(!kiosk);
        app->set_start_url(saved);
        Http_singleton::instance()->set_kiosk(false);
        QSignalSpy checked(app->connection_test(), &ConnectionTest::checked);
        // Refused twice: the server comes up while the display waits.
        QVERIFY(waitUntil([&] { return checked.count() >= 2; }, 30000));
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html("<html><title>Mur</title></html>"));
        // Within the back-off's cap (10 s) of the server's start.
        QVERIFY(server.waitForRequests("/index.php", 1, scaled(20000)));
        // Every outcome but the last must be a failure: with three outcomes, 0 and 1 are compared
        // here and 2 is the connection checked below.
        for (int i = 0; i < checked.count(); ++i)
            if (i + 1 < checked.count())
                QCOMPARE(checked.at(i).at(0).value<ConnectionTest::Outcome>().result, ConnectionTest::Result::Failed);
        QCOMPARE(checked.last().at(0).value<ConnectionTest::Outcome>().result, ConnectionTest::Result::Connected);
        // One message for all the tries: a box over the kiosk, the page's
        // own status line over the connection page.
        int notices = 0;
        // Counts the dialogs by their text, so other boxes the answerer met do not matter.
        for (const DialogAnswerer::Seen &seen : answerer.seen())
            notices += seen.text.contains(QStringLiteral("Echec de connexion")) ? 1 : 0;
        QCOMPARE(notices, kiosk ? 1 : 0);
    }

    // A kiosk whose server stays down (ten minutes of tries at the cap,
    // run here at a faster pace): the log says the outcome once, and then
    // only how often it repeated, so the log's start-up lines and what came
    // before the outage are not pushed out of the log's cap.
    void a_kiosk_left_without_its_server_logs_its_outcome_once()
    {
        using namespace ostrel::test;
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        // At the real pace: 60 tries at the 10 s cap in ten minutes.
        constexpr int kTries = 60;
        DialogAnswerer answerer(60000);
        answerer.accept("Echec de connexion");
        BrowserApplication *app = BrowserApplication::instance();
        // With a cap of 20 ms, 60 tries wait about 1.2 s in all, where the real cap of 10 s would
        // take 600 s.
        app->set_start_retry_pace(5, 20);
        // A guard and not a last line, because a failing check returns from the middle of the test
        // and would leave the fast pace to the tests after it.
        const auto pace_back = qScopeGuard([app] { app->set_start_retry_pace(1000, 10000); });
        const QString saved = app->start_url();
        Http_singleton::instance()->set_kiosk(true);
        app->set_start_url(QStringLiteral("http://127.0.0.1:%1/index.php").arg(port));
        LogCapture logs;
        MainWindow *window = app->newMainWindow(false);
        // Becomes null when the window is destroyed, which is how the end of the test knows that
        // closing it also deleted it.
        QPointer<MainWindow> alive(window);
        app->set_start_url(saved);
        Http_singleton::instance()->set_kiosk(false);
        QSignalSpy checked(app->connection_test(), &ConnectionTest::checked);
        // Past the pace's changes: the tries at the cap.
        QVERIFY(waitUntil([&] { return checked.count() >= 6; }, scaled(30000)));
        // Taken once the pace has settled, so the first failure's own lines are not counted
        // against the limit below.
        const int lines_before = logs.lines().size();
        const int checks_before = checked.count();
        QVERIFY(waitUntil([&] { return checked.count() >= checks_before + kTries; }, scaled(60000)));
        // Copied before the window is closed, so what closing logs is left out.
        QStringList written = logs.lines().mid(lines_before);
        // Counted again, since the wait may end with more than kTries new checks.
        const int tries = checked.count() - checks_before;
        window->close();
        QTRY_VERIFY(!alive);
        // A count now and then, never a line per try.
        QVERIFY2(written.size() <= 12, qPrintable(QStringLiteral("%1 lines for %2 tries:\n").arg(written.size()).arg(tries)
                                                  + written.mid(0, 60).join(QLatin1Char('\n'))));
    }

    void closing_the_last_window_ends_the_event_loop_with_code_0()
    {
        BrowserApplication *app = BrowserApplication::instance();
        QVERIFY(app->quitOnLastWindowClosed());
        // Qt ends the loop when the last visible window closes; a widget left showing by another
        // test would keep it running.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->hide();
        MainWindow *w = app->newMainWindow(true);
        QVERIFY(w->isVisible());
        QPointer<MainWindow> guard(w);
        // Fires only once exec() runs, so the close happens inside the loop it has to end.
        QTimer::singleShot(100, w, [w] { w->close(); });
        // Safety net only: a hanging loop fails the test instead of the run.
        QTimer safety;
        safety.setSingleShot(true);
        // 99 cannot be mistaken for the expected code 0, so a hang shows as a failed comparison.
        connect(&safety, &QTimer::timeout, app, [] { QCoreApplication::exit(99); });
        safety.start(10000);
        const int code = QApplication::exec();
        QCOMPARE(code, 0);
        // The deletion may come after the loop has ended, hence a wait that turns events again.
        QVERIFY(ostrel::test::waitUntil([&] { return guard.isNull(); }, 2000));
    }

    void one_download_manager_and_a_16_pixel_icon()
    {
        DownloadManager *dm = BrowserApplication::downloadManager();
        QVERIFY(dm);
        QCOMPARE(BrowserApplication::downloadManager(), dm);
        // Without a parent, no window or other object deletes the manager with itself.
        QVERIFY(!dm->parent());
        const QIcon icon = BrowserApplication::instance()->icon();
        QVERIFY(!icon.isNull());
        // value(0) gives an invalid size when the icon lists none, so the comparison fails instead
        // of reading past the list.
        QCOMPARE(icon.availableSizes().value(0), QSize(16, 16));
    }
};

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    // The stored text is searched without regard to case, and OpenGL wins when both words are
    // there: "software opengl" gives DesktopOpenGL. The renderer travels as int, which a data
    // column takes without declaring the enum to Qt's meta-type system.
    void renderer_follows_the_stored_render_mode_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("renderer");
        QTest::newRow("nothing stored") << "" << int(Startup::Renderer::Default);
        QTest::newRow("automatic") << "Automatique (système)" << int(Startup::Renderer::Default);
        QTest::newRow("OpenGL") << "OpenGL" << int(Startup::Renderer::DesktopOpenGL);
        QTest::newRow("any case") << "oPENgl" << int(Startup::Renderer::DesktopOpenGL);
        QTest::newRow("software") << "Software" << int(Startup::Renderer::Software);
        QTest::newRow("both words") << "software opengl" << int(Startup::Renderer::DesktopOpenGL);
    }
    void renderer_follows_the_stored_render_mode()
    {
        QFETCH(QString, setting);
        QFETCH(int, renderer);
        QCOMPARE(int(Startup::choose_renderer(setting)), renderer);
    }

    // Where the only OpenGL runs on the processor, Qt Quick draws in
    // software: a hardware driver keeps OpenGL.
    void a_processor_opengl_is_told_from_a_hardware_one_data()
    {
        // The AMD and SVGA3D rows hold the word LLVM and are still hardware, so LLVM alone must
        // not decide; the software rows are known by the rasteriser's own name.
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("Mesa's older rasteriser") << "Software Rasterizer" << true;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD") << "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)" << false;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce GTX 1050/PCIe/SSE2" << false;
        QTest::newRow("a virtual machine's GPU") << "SVGA3D; build: RELEASE;  LLVM;" << false;
        QTest::newRow("none") << "" << false;
    }
    void a_processor_opengl_is_told_from_a_hardware_one()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(Startup::is_software_rasteriser(renderer), software);
    }

    // Null has a wording of its own, while a backend without one, such as OpenVG here, shares the
    // line of Unknown.
    void renderer_log_names_what_qt_reports()
    {
        QCOMPARE(Startup::renderer_log_line(QSGRendererInterface::Software),
                 QStringLiteral("[INFO] MAIN :: renderer :: Software"));
        QCOMPARE(Startup::renderer_log_line(QSGRendererInterface::OpenGL),
                 QStringLiteral("[INFO] MAIN :: renderer :: OpenGL"));
        QCOMPARE(Startup::renderer_log_line(QSGRendererInterface::Null),
                 QStringLiteral("[INFO] MAIN :: renderer :: no backend"));
        QCOMPARE(Startup::renderer_log_line(QSGRendererInterface::Unknown),
                 QStringLiteral("[INFO] MAIN :: renderer :: unknown backend"));
        QCOMPARE(Startup::renderer_log_line(QSGRendererInterface::OpenVG),
                 QStringLiteral("[INFO] MAIN :: renderer :: unknown backend"));
    }

    void web_engine_environment()
    {
        const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // A value inherited from the shell that runs the tests would make the check for port 0
        // fail.
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        Startup::set_webengine_environment(0);
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--explicitly-allowed-ports=10080"));
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
        // A port other than 0 turns remote debugging on, bound to the loopback address so that
        // other machines cannot reach it.
        Startup::set_webengine_environment(9222);
        QCOMPARE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), QByteArray("127.0.0.1:9222"));
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
    }

    // Both parts are needed: with either one missing the result is empty, not a URL with a gap or
    // a default port.
    void start_url_needs_address_and_port()
    {
        QCOMPARE(Startup::start_url_for_server(QStringLiteral("127.0.0.5"), QStringLiteral("443")),
                 QStringLiteral("https://127.0.0.5:443/importation"));
        QVERIFY(Startup::start_url_for_server(QStringLiteral("127.0.0.5"), QString()).isEmpty());
        QVERIFY(Startup::start_url_for_server(QString(), QStringLiteral("443")).isEmpty());
    }

    void builtin_authority_is_shipped_and_replaceable()
    {
        const QList<QSslCertificate> shipped = loadBuiltinCaCertificate();
        // Compared before first() is called, which needs a list that is not empty; a mismatch
        // returns from the test here.
        QCOMPARE(shipped.size(), 1);
        QVERIFY(shipped.first().issuerInfo(QSslCertificate::Organization).join(QString()).contains(QLatin1String("PELBRIN")));

        // An empty replacement must be obeyed as it stands, not taken as a wish for the shipped
        // certificate. restore() then brings the same list back, also for the tests that follow.
        BuiltinCertificateAuthority::replace({});
        QVERIFY(loadBuiltinCaCertificate().isEmpty());
        BuiltinCertificateAuthority::restore();
        QCOMPARE(loadBuiltinCaCertificate(), shipped);
    }

    void crash_folders_are_made_even_without_a_handler()
    {
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        // The folders are made below HOME, so it points to a temporary folder for this one call
        // and is put back before any check can return early.
        qputenv("HOME", home.path().toLocal8Bit());
        const bool started = startCrashHandler();
        qputenv("HOME", savedHome);
        // The folder checked below must exist although the call answers false.
        QVERIFY(!started);
        QVERIFY(QDir(home.path() + QStringLiteral("/.DUZivera/crash_reports/metrics")).exists());
    }
};

// Both classes are registered after their definitions. The .moc include that follows is needed
// because classes with Q_OBJECT are declared in a .cpp, and it has to come after them.
OSTREL_TEST(TestBrowserApplication)
OSTREL_TEST(TestStartup)
#include "tst_application.moc"
