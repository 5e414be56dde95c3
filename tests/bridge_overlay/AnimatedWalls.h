#pragma once

#include "app/BrowserApplication.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/BridgePage.h"
#include "support/FakePtzCamera.h"
#include "support/TestEnv.h"
#include "support/WindowManager.h"

#include "LiveTiles.h"
#include "PagePings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

// The pace rows' and the pace benchmark's main windows: a page that lays
// its tiles out itself, a wall of live videos on it (the small MJPEG camera
// at /mjpeg, or a site's 1080p H.264 one at /fullhd), its tiles animated, and
// a PTZ camera on its first video whose stop is timed at the camera.
namespace AnimatedWalls {

// The page lays its tiles out itself (no reload at a resize), as a wall does.
inline QByteArray fixed_page()
{
    return ostrel::test::bridgePage("Vidéo", "S355-PACE", "vidéo", "margin:0")
        .replace("var kwusersession", "var kwappcontrol = JSON.stringify({kwpageautoreload: false});\nvar kwusersession");
}

inline QJsonObject load_message(quint16 port, int id, int videos, bool full_hd)
{
    const int side = videos > 4 ? 4 : videos > 1 ? 2 : 1;
    const int width = 640 / side, height = 360 / side;
    const QRect tile(10 + ((id - 1) % side) * width, 10 + ((id - 1) / side) * height, width - 4, height - 4);
    return full_hd ? LiveTiles::load(port, id, tile, QStringLiteral("/fullhd"), QStringLiteral("h264"))
                   : LiveTiles::load(port, id, tile);
}

// A main window of its least size, showing the page at `page` with its
// videos on screen, the camera (if any) on the first; what went wrong, or
// an empty text.
inline QString open_window(QPointer<MainWindow> *window, QPointer<WebView> *view, const QUrl &page, quint16 port,
                           int videos, ostrel::test::FakePtzCamera *camera, bool full_hd)
{
    using namespace ostrel::test;
    *window = BrowserApplication::instance()->newMainWindow(true);
    if (!*window || !QTest::qWaitForWindowExposed(*window, 10000))
        return QStringLiteral("the main window did not show");
    // A new window with no place kept opens maximised, and openbox gives
    // such a window back its whole screen when it is made normal: it is
    // brought to its least size, which a drag of its corner can grow.
    (*window)->showNormal();
    if (!waitUntil([&] { return *window && !(*window)->isMaximized(); }, 10000))
        return QStringLiteral("the main window stayed maximised");
    (*window)->resize((*window)->minimumSize());
    if (!waitUntil([&] { return *window && (*window)->size() == (*window)->minimumSize(); }, 10000))
        return QStringLiteral("the main window did not take its least size");
    *view = openBridgeTab(*window, page);
    if (!*view)
        return QStringLiteral("the page's channel never came up");
    for (int id = 1; id <= videos; ++id) {
        QJsonObject load = load_message(port, id, videos, full_hd);
        if (id == 1 && camera) {
            load.insert("direct_ptz_driver", "HIK");
            load.insert("direct_ptz_ip", camera->host());
            load.insert("direct_ptz_port", camera->port().toInt());
            load.insert("direct_ptz_user", "admin");
            load.insert("direct_ptz_password", "s3cret");
            load.insert("direct_ptz_speed_ratio", 1);
            load.insert("direct_ptz_channel", 2);
        }
        if (!sendToClient(*view, load))
            return QStringLiteral("the page could not send its load of video %1").arg(id);
    }
    PluginController *plugins = (*view)->get_plugin_controller();
    if (!waitUntil([&] {
            if (plugins->plugin_count() != videos)
                return false;
            for (int id = 1; id <= videos; ++id)
                if (!plugins->find_plugin(id)->canvas() || !onScreen(plugins->find_plugin(id)->canvas()))
                    return false;
            return true;
        }, 30000))
        return QStringLiteral("%1 of %2 videos on screen").arg(plugins->plugin_count()).arg(videos);
    // The page lays its tiles out again when asked (after a resize).
    if (!pageJs(*view, QStringLiteral(R"(
            window.layout = function () {
                var n = %1, side = n > 4 ? 4 : n > 1 ? 2 : 1;
                var width = Math.floor(Math.min(window.innerWidth - 20, 1280) / side);
                var height = Math.floor(width * 9 / 16), tiles = [];
                for (var w = 0; w < n; ++w)
                    tiles.push({id: w + 1, left: 10 + (w % side) * width, top: 10 + Math.floor(w / side) * height,
                                width: width - 4, height: height - 4});
                send({mesg_type: 'video_plugins_position', video_plugins: tiles});
            };
            window.bridge.signalmesg.connect(function (m) {
                if (m.mesg_type === 'video_plugins_position')
                    window.layout();
            });
            true)").arg(videos)).toBool())
        return QStringLiteral("the page's layout script did not run");
    if (camera && !waitUntil([&] {
            Canvas *first = plugins->find_plugin(1)->canvas();
            return first && first->is_direct_ptz_usable();
        }, 10000))
        return QStringLiteral("the camera's PTZ never became usable");
    return QString();
}

inline void close_window(QPointer<MainWindow> &window, QPointer<WebView> &view)
{
    if (window && view)
        ostrel::test::closeBridgeTab(window, view);
    if (window)
        window->close();
}

// The page moves its eight tiles `moves` times, every 10 ms (a hundred
// positions a second, places and sizes); window.movesDone once it is over.
inline bool animate(WebView *view, int moves)
{
    return ostrel::test::pageJs(view, QStringLiteral(R"(
                window.moves = 0; window.movesDone = false;
                window.mover = setInterval(function () {
                    var k = window.moves++, tiles = [];
                    for (var w = 0; w < 8; ++w) {
                        var grow = (k + 7 * w) % 40;
                        tiles.push({id: w + 1, left: 10 + (w % 4) * 200 + grow, top: 10 + Math.floor(w / 4) * 130,
                                    width: 150 + grow, height: 84 + grow / 2});
                    }
                    send({mesg_type: 'video_plugins_position', video_plugins: tiles});
                    if (window.moves >= %1) {
                        clearInterval(window.mover);
                        window.movesDone = true;
                    }
                }, 10);
                true)").arg(moves)).toBool();
}

inline bool animated(WebView *view)
{
    return ostrel::test::pageJs(view, QStringLiteral("window.movesDone")).toBool();
}

// The page moves the camera of its first video `move_ms` from now, and
// stops it half a second later (window.stopAt, on the page's clock).
inline bool move_and_stop(WebView *view, int move_ms)
{
    return ostrel::test::pageJs(view, QStringLiteral(R"(
                setTimeout(function () {
                    send({mesg_type: 'ptz_control', plugin_id: 1, type: 'continuous', ptz: '20,-10,0'});
                }, %1);
                setTimeout(function () {
                    window.stopAt = Date.now();
                    send({mesg_type: 'ptz_control', plugin_id: 1, type: 'continuous', ptz: '0,0,0'});
                }, %2);
                true)").arg(move_ms).arg(move_ms + 500)).toBool();
}

// How long after the page sent its stop the camera had it, -1 when it never did.
inline qint64 stop_lateness(WebView *view, const ostrel::test::FakePtzCamera &camera)
{
    // The camera's clock, steady, against the page's, the epoch's.
    const qint64 epoch_of_steady = QDateTime::currentMSecsSinceEpoch() - ostrel::test::FakePtzCamera::nowNs() / 1000000;
    const qint64 stop_at = qint64(ostrel::test::pageJs(view, QStringLiteral("window.stopAt")).toDouble());
    const QList<ostrel::test::HttpRequest> commands = camera.commands();
    const QList<qint64> arrivals = camera.arrivalsNs();
    for (int i = 0; i < commands.size() && i < arrivals.size(); ++i)
        if (commands[i].body.contains("<pan>0</pan><tilt>0</tilt>") && arrivals[i] / 1000000 + epoch_of_steady >= stop_at)
            return arrivals[i] / 1000000 + epoch_of_steady - stop_at;
    return -1;
}

// Two main windows side by side, eight videos each, the camera on the
// first one's first video: both pages ping every 50 ms and animate their
// tiles `moves` times, the first moving its camera 2 s in and stopping it
// half a second later. What went wrong (the windows never shown, an
// animation that did not end), or an empty text; the pings' answer times
// of each page (one that never came back makes `all` false) and the stop's
// lateness at the camera otherwise.
struct TwoWindows
{
    QPointer<MainWindow> windows[2];
    QPointer<WebView> views[2];
    QList<double> pings[2];
    // Each page's pings for 2 s before the animation, its videos playing:
    // what the machine's other work (the decoders, a suite beside) makes
    // them wait, apart from what the placements add.
    QList<double> still[2];
    bool all = true;
    qint64 stop_late = -1;
    ~TwoWindows()
    {
        for (int w = 0; w < 2; ++w)
            close_window(windows[w], views[w]);
    }

    QString run(const QUrl &page, quint16 port, ostrel::test::FakePtzCamera *camera, bool full_hd, int moves)
    {
        for (int w = 0; w < 2; ++w) {
            const QString why = open_window(&windows[w], &views[w], page, port, 8, w == 0 ? camera : nullptr, full_hd);
            if (!why.isEmpty())
                return why;
        }
        for (WebView *view : views)
            if (!PagePings::start(view, 50))
                return QStringLiteral("the pings did not start");
        QTest::qWait(2000);
        for (int w = 0; w < 2; ++w)
            if (!PagePings::answered(views[w], &still[w]) || !PagePings::start(views[w], 50))
                return QStringLiteral("the pings before the animation did not all come back");
        if (!move_and_stop(views[0], 2000))
            return QStringLiteral("the camera's move was not sent");
        for (WebView *view : views)
            if (!animate(view, moves))
                return QStringLiteral("the animation did not start");
        if (!ostrel::test::waitUntil([&] { return animated(views[0]) && animated(views[1]); },
                                     ostrel::test::scaled(60000)))
            return QStringLiteral("the animations did not end");
        for (int w = 0; w < 2; ++w)
            all = PagePings::answered(views[w], &pings[w]) && all;
        stop_late = camera ? stop_lateness(views[0], *camera) : -1;
        return QString();
    }
};

} // namespace AnimatedWalls
