#include "app/BrowserApplication.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include "AnimatedWalls.h"
#include "LiveTiles.h"
#include "PagePings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QtTest>


using namespace ostrel::test;

namespace {

// Counts the sizes a window takes.
struct SizeCounter : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++sizes;
        return false;
    }
    int sizes = 0;
};

} // namespace

// The page's answers and a camera's stop keep their pace (250 ms) through
// what a desktop does to the main windows, under a real window manager
// (openbox on a private X server): the user dragging the window's corner
// for seconds, two main windows whose pages both animate their tiles.
class TestPlacementPace : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_mjpeg;
    // A site's camera as a wall shows it: 1080p H.264, made once when a row asks.
    LiveCameraStream m_full_hd;
    bool m_full_hd_ready = false;

    // A main window of its least size, showing the page with its videos.
    void open_window(QPointer<MainWindow> *window, QPointer<WebView> *view, int videos, FakePtzCamera *camera,
                     bool full_hd = false)
    {
        const QString why = AnimatedWalls::open_window(window, view, m_server.url("/fixed"), m_server.port(), videos,
                                                       camera, full_hd);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        QVERIFY(LiveTiles::start(m_server, m_mjpeg));
        m_server.on("GET", "/fixed", HttpReply::html(AnimatedWalls::fixed_page()));
    }

    void cleanupTestCase()
    {
        m_mjpeg.stop();
        if (m_full_hd_ready)
            m_full_hd.stop();
    }

    // The user drags the main window's corner for 5 s (the button held on
    // the window manager's frame, the mouse going out and back): the page
    // pinging every 50 ms is answered within 250 ms throughout, and a PTZ
    // stop it sends meanwhile reaches the camera within 250 ms, with many
    // videos, one or none (the cost seen was there with none at all).
    void aDraggedResizeLeavesThePageAnswered_data()
    {
        QTest::addColumn<int>("videos");
        QTest::newRow("sixteen videos") << 16;
        QTest::newRow("one video") << 1;
        QTest::newRow("no video") << 0;
    }
    void aDraggedResizeLeavesThePageAnswered()
    {
        QFETCH(int, videos);
        FakePtzCamera camera(FakePtzCamera::Vendor::Hik);
        QVERIFY(camera.start());
        QPointer<MainWindow> window;
        QPointer<WebView> view;
        const auto closed = qScopeGuard([&] { AnimatedWalls::close_window(window, view); });
        open_window(&window, &view, videos, videos > 0 ? &camera : nullptr);
        if (QTest::currentTestFailed())
            return;
        SizeCounter counter;
        window->installEventFilter(&counter);
        const auto uncounted = qScopeGuard([&] {
            if (window)
                window->removeEventFilter(&counter);
        });

        // The frame's lower right corner, held and dragged out 240 px and
        // back twice over 5 s, 50 ms a step.
        const QRect frame = window->frameGeometry();
        const QPoint corner = frame.bottomRight() - QPoint(2, 2);
        QStringList drag{QStringLiteral("mousemove"), QString::number(corner.x()), QString::number(corner.y()),
                         QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 100; ++step) {
            const int phase = step % 50, out = phase <= 25 ? phase : 50 - phase;
            drag << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                 << QString::number(corner.x() + 8 * out) << QString::number(corner.y() + 5 * out);
        }
        drag << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("1");

        QVERIFY(PagePings::start(view, 50));
        // A move 2 s into the drag, its stop half a second later.
        if (videos > 0)
            QVERIFY(AnimatedWalls::move_and_stop(view, 2000));
        QProcess dragging;
        dragging.start(QStringLiteral("xdotool"), drag);
        QVERIFY(dragging.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return dragging.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(dragging.exitCode(), 0);
        const int sizes = counter.sizes;
        QTest::qWait(500);
        QList<double> pings;
        const bool all = PagePings::answered(view, &pings);
        QString seen = QStringLiteral("%1 sizes taken; %2").arg(sizes).arg(PagePings::figures(pings));
        qint64 stop_late = -1;
        if (videos > 0) {
            stop_late = AnimatedWalls::stop_lateness(view, camera);
            seen += QStringLiteral("; the stop reached the camera %1 ms after it was sent").arg(stop_late);
        }
        qInfo().noquote() << seen;
        // The drag resized the window all along, or the row proves nothing.
        QVERIFY2(sizes >= 20, qPrintable(seen));
        QVERIFY2(all, qPrintable(seen));
        QVERIFY2(PagePings::in_time(pings), qPrintable(seen));
        if (videos > 0) {
            QVERIFY2(stop_late >= 0, qPrintable(seen));
            QVERIFY2(kSlowdown != 1 || stop_late < scaled(250), qPrintable(seen));
        }
    }

    // Two main windows side by side, eight videos each, both pages
    // animating their tiles (a hundred positions a second, places and
    // sizes, for 5 s) and pinging every 50 ms: each page is answered within
    // 250 ms, not each window pacing itself while the other's steps make
    // its messages wait, and a PTZ stop one page sends meanwhile reaches the
    // camera within 250 ms; also with a site's 1080p cameras at their aims
    // (95 % within 100 ms, the slowest within 250 ms): their pictures
    // converted at full size for tiles a tenth as wide, the GUI thread
    // copied and scaled 8 MB at every paint, and the pages waited p95
    // 117-137 ms, where the small tiles answered within 71 ms.
    void twoAnimatedWindowsAreBothAnswered_data()
    {
        QTest::addColumn<bool>("full_hd");
        QTest::newRow("small MJPEG cameras") << false;
        QTest::newRow("1080p H.264 cameras") << true;
    }
    void twoAnimatedWindowsAreBothAnswered()
    {
        QFETCH(bool, full_hd);
        if (full_hd && !m_full_hd_ready) {
            QVERIFY(m_full_hd.prepare(VideoCodec::H264, 1920, 1080));
            m_full_hd.serve(m_server, QStringLiteral("/fullhd"));
            m_full_hd.start(25);
            m_full_hd_ready = true;
        }
        FakePtzCamera camera(FakePtzCamera::Vendor::Hik);
        QVERIFY(camera.start());
        AnimatedWalls::TwoWindows two;
        const QString why = two.run(m_server.url("/fixed"), m_server.port(), &camera, full_hd, 500 / kSlowdown);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // With the 1080p cameras the bounds are the aims, on what the
        // placements add to the pings' wait before the animation: the
        // machine's other work (a suite beside it, other programs on a shared
        // machine) comes on top of sixteen decoders (1.3 s answers were seen
        // with the machine's cores all taken).
        QStringList seen;
        bool in_time = true;
        for (int w = 0; w < 2; ++w) {
            const QList<double> &pings = two.pings[w];
            const auto [slowest, p95] = PagePings::slowest_and_p95(pings);
            const auto [still_slowest, still_p95] = PagePings::slowest_and_p95(two.still[w]);
            in_time = (full_hd ? kSlowdown != 1
                                     || (slowest - still_slowest < scaled(250) && p95 - still_p95 < scaled(100))
                               : PagePings::in_time(pings))
                && in_time;
            seen << PagePings::figures(pings) + QStringLiteral(" (still: %1)").arg(PagePings::figures(two.still[w]));
        }
        // Each tile holds pictures of its own size: a 1080p picture alone is
        // 8 MB, and made at that size the GUI thread copied and scaled it
        // at every paint.
        qint64 most_held = 0;
        for (WebView *view : two.views)
            for (int id = 1; view && id <= 8; ++id)
                if (VideoPlugin *plugin = view->get_plugin_controller()->find_plugin(id); plugin && plugin->canvas())
                    most_held = qMax(most_held, plugin->canvas()->picture_bytes_held());
        seen << QStringLiteral("a tile holds %1 KB of pictures at most").arg(most_held / 1024);
        const bool all = two.all;
        const qint64 stop_late = two.stop_late;
        seen << QStringLiteral("the stop reached the camera %1 ms after it was sent").arg(stop_late);
        // Sixteen 1080p decoders want the cores of a wall's machine: on two
        // (5 s answers were seen) they alone keep the loop behind, whatever
        // the placements do. There the row asks only that every ping and the
        // stop came back.
        const int cores = usableCores();
        const bool paced = !full_hd || cores >= 8;
        if (!paced)
            seen << QStringLiteral("pace not bounded on %1 cores").arg(cores);
        qInfo().noquote() << seen.join("; ");
        QVERIFY2(all, qPrintable(seen.join("; ")));
        QVERIFY2(most_held > 0 && most_held < 1024 * 1024, qPrintable(seen.join("; ")));
        QVERIFY2(!paced || in_time, qPrintable(seen.join("; ")));
        QVERIFY2(stop_late >= 0, qPrintable(seen.join("; ")));
        QVERIFY2(!paced || kSlowdown != 1 || stop_late < scaled(250), qPrintable(seen.join("; ")));
    }
};

OSTREL_TEST(TestPlacementPace)
#include "tst_placement_pace.moc"
