// Direct camera drivers under a stream of gestures, against loopback cameras
// that ask for Digest credentials.
//
// ptz_stop_latency_<vendor>: after a burst of moves, the time from the stop
// gesture to the stop request reaching the camera (median of BENCH_PTZ_RUNS,
// 7), against one libcurl GET with Digest credentials to the same camera.
// Target: at most twice the GET plus 150 ms. ptz_stop_latency is the worst
// vendor.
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

#include "support/FakePtzCamera.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

// Fuji's literal quotes cannot be in a Digest "uri" parameter: that camera
// takes Basic credentials.
FakePtzCamera::Options options(Vendor vendor)
{
    FakePtzCamera::Options o;
    if (vendor == Vendor::Fuji)
        o.auth = FakePtzCamera::Auth::Basic;
    return o;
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
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    const int runs = std::max(1, qEnvironmentVariableIntValue("BENCH_PTZ_RUNS") ? qEnvironmentVariableIntValue("BENCH_PTZ_RUNS") : 7);
    int failures = 0;
    double worst_ours = 0, worst_base = 0;
    for (const VendorCase &c : cases()) {
        std::vector<double> ours, base;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(stop_latency_ms(c));
            FakePtzCamera cam(c.vendor, options(c.vendor));
            cam.start();
            base.push_back(curl_get_ms(cam, c.curlPath));
        }
        const double o = median(ours), b = median(base);
        std::printf("BENCH ptz_stop_latency_%s %.3f %.3f %.3f\n", c.name, o, b, b > 0 ? o / b : 0.0);
        std::fprintf(stderr, "bench_ptz: stop latency %s: %.1f ms, target %.1f ms%s\n", c.name, o, 2 * b + 150,
                     o >= 0 && o <= 2 * b + 150 ? "" : " MISSED");
        if (o > worst_ours) {
            worst_ours = o;
            worst_base = b;
        }
    }
    std::printf("BENCH ptz_stop_latency %.3f %.3f %.3f\n", worst_ours, worst_base,
                worst_base > 0 ? worst_ours / worst_base : 0.0);
    for (const VendorCase &c : cases())
        failures += flood(c);
    curl_global_cleanup();
    return failures ? 1 : 0;
}
