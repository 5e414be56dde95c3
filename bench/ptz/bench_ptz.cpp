// Direct camera drivers under a stream of gestures, against loopback cameras
// that ask for Digest credentials.
//
// ptz_stop_latency_<vendor>: after a burst of moves, the time from the stop
// gesture to the stop request reaching the camera (median of BENCH_PTZ_RUNS,
// 7). Target: at most twice one libcurl GET with Digest credentials to the
// same camera, plus 150 ms. The baseline column is that allowance, so the
// ratio is ours against the target: at most 1. ptz_stop_latency is the
// vendor with the highest ratio.
//
// ptz_stop_after_unload_ms_<vendor>: a video window whose page asked for a
// relative move is closed 300 ms after the move reached a camera that answers
// moves after 800 ms: the time from the close to the stop reaching the camera
// (median of the runs). Target 2000 ms, the baseline column; ratio at most 1.
// ptz_unload_gui_hold_ms: the longest close (the canvas and its driver going,
// the only work the close puts on the GUI thread), against one 60 Hz frame
// (16.7 ms); ratio at most 1. The widest gap of a 2 ms timer on the GUI
// thread until the stop arrived is printed beside it: on a loaded machine it
// also counts the time the thread was not scheduled.
//
// ptz_flood_<vendor>: 1000 move gestures a second for 5 s towards a camera
// that answers in 20 ms: the requests that reached the camera against the
// gestures. At most one request may be in flight (consecutive requests at
// least one answer time apart) and the last request must be the stop; the
// program fails otherwise.
#include "ptz/AxisPtz.h"
#include "ptz/Fujiptz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"

#include "canvas/Canvas.h"
#include "ptz/PtzJobWorker.h"

#include "support/FakePtzCamera.h"
#include "support/TestEnv.h"
#include "tests/canvas/CanvasDriving.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace ostrel::test;
using Vendor = FakePtzCamera::Vendor;

namespace {

struct VendorCase
{
    const char *name;
    Vendor vendor;
    const char *stopType;
    QString stopLine;
    QString curlPath;
};

QList<VendorCase> cases()
{
    return {
        {"axis", Vendor::Axis, "ContinuousMove",
         "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1",
         "/axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1"},
        {"hanwha", Vendor::Hanwha, "STOP_PanTilt_ContinuousMove",
         "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1",
         "/stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1"},
        {"hik", Vendor::Hik, "STOP_PanTilt_ContinuousMove", "PUT /ISAPI/PTZCtrl/channels/1/continuous",
         "/ISAPI/PTZCtrl/channels/1/continuous"},
        {"fuji", Vendor::Fuji, "ContinuousMove", "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10000\"",
         "/xaccma.cgi?cmd=%22SetZoomControl%22&arg=%2210000%22"},
    };
}

std::unique_ptr<NativePTZInterface> make_driver(Vendor vendor, const FakePtzCamera &cam)
{
    const QString h = cam.host(), p = cam.port();
    switch (vendor) {
    case Vendor::Axis: {
        auto d = std::make_unique<AxisPtz>("http", h, p, "admin", "s3cret", "1", "1", "1", true, false);
        waitUntil([&] { return d->is_ready() && d->is_request_finished(); }, 15000);
        return d;
    }
    case Vendor::Hanwha:
        return std::make_unique<Hanwhaptz>("http", h, p, "admin", "s3cret", "1", "1", "1", true, false);
    case Vendor::Hik:
        return std::make_unique<HikPtz>("http", h, p, "admin", "s3cret", "1", "1", "1", true, false);
    case Vendor::Fuji:
        return std::make_unique<Fujiptz>("http", h, p, "admin", "s3cret", "1", "1", "1", true, false);
    }
    return nullptr;
}

FakePtzCamera::Options options(Vendor vendor)
{
    Q_UNUSED(vendor);
    return FakePtzCamera::Options();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool last_is_stop(const FakePtzCamera &cam, const QString &line)
{
    const QList<HttpRequest> all = cam.commands();
    return !all.isEmpty() && FakePtzCamera::requestLine(all.last()) == line;
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One GET with Digest credentials, as a camera client does, in ms.
double curl_get_ms(const FakePtzCamera &cam, const QString &path)
{
    CURL *h = curl_easy_init();
    const QByteArray url = QStringLiteral("http://%1:%2%3").arg(cam.host(), cam.port(), path).toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    curl_easy_setopt(h, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(h, CURLOPT_PASSWORD, "s3cret");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 8000L);
    QElapsedTimer t;
    t.start();
    curl_easy_perform(h);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    curl_easy_cleanup(h);
    return ms;
}

double stop_latency_ms(const VendorCase &c)
{
    FakePtzCamera cam(c.vendor, options(c.vendor));
    cam.start();
    auto driver = make_driver(c.vendor, cam);
    for (int i = 1; i <= 20; ++i) {
        if (i > 1)
            spin(5);
        driver->do_PTZ("Joystick_ContinuousMove", false, -1, -1, 1, float(i), float(-i), float(i), -1, -1);
    }
    cam.clearCommands();
    const qint64 start = FakePtzCamera::nowNs();
    driver->do_PTZ(c.stopType, false, -1, -1, 1, 0, 0, 0, -1, -1);
    if (!waitUntil([&] { return last_is_stop(cam, c.stopLine); }, 10000))
        return -1;
    return double(cam.arrivalsNs().last() - start) / 1e6;
}

struct UnloadRun
{
    double stop_ms = -1; // from the close to the stop's arrival
    double gap_ms = 0;   // widest gap of the GUI thread's event loop
    double close_ms = 0; // the close itself
};

UnloadRun stop_after_unload(const VendorCase &c)
{
    UnloadRun run;
    FakePtzCamera cam(c.vendor, options(c.vendor));
    cam.start();
    auto *canvas = new Canvas;
    canvas->set_eventtypes({"holdclic", "area", "rightclic", "zoom"});
    canvas->set_eventtype_enabled(true);
    canvas_driving::show_picture(*canvas, canvas_driving::plain(QSize(640, 360), Qt::darkGray), QSize(640, 360),
                                 QSize(1280, 720));
    canvas->set_native_ptz(c.name, "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, "1");
    NativePTZInterface *driver = canvas->get_native_ptz();
    if (!driver) {
        delete canvas;
        return run;
    }
    canvas->connect_ptz_driver();
    auto *axis = qobject_cast<AxisPtz *>(driver);
    waitUntil([&] { return (!axis || axis->is_probe_done()) && driver->is_request_finished(); }, 15000);
    cam.clearCommands();
    cam.setReplyDelay(800);
    canvas->pluginptz("20,0,0", "relative", "1");
    if (!cam.waitForCommands(1)) {
        delete canvas;
        return run;
    }
    spin(300);

    // A 2 ms timer on the GUI thread: a gap between its ticks is a hold.
    QTimer probe;
    QElapsedTimer since;
    qint64 last_tick = 0;
    qint64 widest = 0;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        widest = std::max(widest, now - last_tick);
        last_tick = now;
    });
    since.start();
    probe.start(2);
    const qint64 closed_at = FakePtzCamera::nowNs();
    QElapsedTimer close;
    close.start();
    delete canvas;
    const qint64 close_ns = close.nsecsElapsed();
    // The GUI thread's own event loop runs meanwhile, as in the program: a
    // polling wait would add its own sleeps to the gaps.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cam.commands().size() >= 2)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(int(PtzJobWorker::kTeardownStopMs) + 3000, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    const bool stopped = cam.commands().size() >= 2;
    probe.stop();
    run.gap_ms = double(widest - 2'000'000) / 1e6;
    run.close_ms = double(close_ns) / 1e6;
    if (stopped && FakePtzCamera::requestLine(cam.commands().last()) == c.stopLine)
        run.stop_ms = double(cam.arrivalsNs().last() - closed_at) / 1e6;
    waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 5000);
    return run;
}

int flood(const VendorCase &c)
{
    constexpr int kReplyMs = 20;
    FakePtzCamera cam(c.vendor, options(c.vendor));
    cam.start();
    auto driver = make_driver(c.vendor, cam);
    cam.clearCommands();
    cam.setReplyDelay(kReplyMs);
    QElapsedTimer t;
    t.start();
    int events = 0;
    while (t.elapsed() < 5000) {
        while (events < t.elapsed()) {
            ++events;
            driver->do_PTZ("Joystick_ContinuousMove", false, -1, -1, 1, float(events % 100 + 1), 5, 0, -1, -1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    driver->do_PTZ(c.stopType, false, -1, -1, 1, 0, 0, 0, -1, -1);
    const bool stopped = waitUntil([&] { return last_is_stop(cam, c.stopLine) && driver->is_request_finished(); }, 10000);
    spin(300);
    const bool still_stop = last_is_stop(cam, c.stopLine);
    const QList<qint64> arrivals = cam.arrivalsNs();
    double min_gap_ms = 1e9;
    for (int i = 1; i < arrivals.size(); ++i)
        min_gap_ms = std::min(min_gap_ms, double(arrivals[i] - arrivals[i - 1]) / 1e6);
    const int requests = int(arrivals.size());
    std::printf("BENCH ptz_flood_%s %d %d %.3f\n", c.name, requests, events, events ? double(requests) / events : 0.0);
    const bool one_in_flight = min_gap_ms >= kReplyMs * 0.9;
    std::fprintf(stderr, "bench_ptz: flood %s: %d requests for %d gestures, smallest gap %.1f ms (answer %d ms)%s%s\n",
                 c.name, requests, events, min_gap_ms, kReplyMs, one_in_flight ? "" : " MORE THAN ONE IN FLIGHT",
                 stopped && still_stop ? ", ends with the stop" : ", DOES NOT END WITH THE STOP");
    return one_in_flight && stopped && still_stop ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    const int runs = std::max(1, qEnvironmentVariableIntValue("BENCH_PTZ_RUNS") ? qEnvironmentVariableIntValue("BENCH_PTZ_RUNS") : 7);
    int failures = 0;
    double worst_ours = 0, worst_base = 0, worst_ratio = 0;
    for (const VendorCase &c : cases()) {
        std::vector<double> ours, base;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(stop_latency_ms(c));
            FakePtzCamera cam(c.vendor, options(c.vendor));
            cam.start();
            base.push_back(curl_get_ms(cam, c.curlPath));
        }
        const double o = median(ours), b = median(base);
        const double allowed = 2 * b + 150;
        std::printf("BENCH ptz_stop_latency_%s %.3f %.3f %.3f\n", c.name, o, allowed, o / allowed);
        std::fprintf(stderr, "bench_ptz: stop latency %s: %.1f ms, target %.1f ms (GET %.1f ms)%s\n", c.name, o, allowed, b,
                     o >= 0 && o <= allowed ? "" : " MISSED");
        if (o < 0 || o / allowed > worst_ratio) {
            worst_ratio = o < 0 ? 1e9 : o / allowed;
            worst_ours = o;
            worst_base = allowed;
        }
    }
    std::printf("BENCH ptz_stop_latency %.3f %.3f %.3f\n", worst_ours, worst_base, worst_ratio);

    constexpr double kUnloadTargetMs = PtzJobWorker::kTeardownStopMs;
    constexpr double kFrameMs = 1000.0 / 60.0;
    const int unload_runs = std::min(runs, 5);
    double worst_stop = 0, worst_held = 0;
    for (const VendorCase &c : cases()) {
        if (c.vendor == Vendor::Fuji)
            continue; // zoom only: the page's relative move is a pan
        std::vector<double> stops;
        double held = 0, close = 0;
        for (int i = 0; i < unload_runs; ++i) {
            const UnloadRun r = stop_after_unload(c);
            stops.push_back(r.stop_ms < 0 ? 1e9 : r.stop_ms);
            held = std::max(held, r.gap_ms);
            close = std::max(close, r.close_ms);
        }
        const double o = median(stops);
        std::printf("BENCH ptz_stop_after_unload_ms_%s %.3f %.3f %.3f\n", c.name, o, kUnloadTargetMs, o / kUnloadTargetMs);
        std::fprintf(stderr,
                     "bench_ptz: stop after unload %s: %.1f ms (target %.0f ms), the close held the GUI thread %.2f ms "
                     "at most (widest event-loop gap %.2f ms)%s\n",
                     c.name, o, kUnloadTargetMs, close, held, o <= kUnloadTargetMs && close <= kFrameMs ? "" : " MISSED");
        worst_stop = std::max(worst_stop, o);
        worst_held = std::max(worst_held, close);
        failures += o <= kUnloadTargetMs && close <= kFrameMs ? 0 : 1;
    }
    std::printf("BENCH ptz_stop_after_unload_ms %.3f %.3f %.3f\n", worst_stop, kUnloadTargetMs, worst_stop / kUnloadTargetMs);
    std::printf("BENCH ptz_unload_gui_hold_ms %.3f %.3f %.3f\n", worst_held, kFrameMs, worst_held / kFrameMs);
    for (const VendorCase &c : cases())
        failures += flood(c);
    curl_global_cleanup();
    return failures ? 1 : 0;
}
