// Two main windows side by side, eight live 1080p H.264 videos each, both
// pages animating their tiles for 5 s (a hundred positions a second) and
// pinging every 50 ms, a PTZ stop sent by one of them meanwhile: how soon the
// pages are answered, on a private X server under openbox with the renderer
// the program chooses there (the pace rows' own set-up, at a site's size).
// Three runs; the figures are the worst page's p95 and slowest answer of the
// median run, and the stop's lateness at the camera, against the aims: 100 ms
// for the p95, 250 ms for the slowest and for the stop.
// Run off such a server, it starts one for itself (skipped without Xvfb).
#include "app/BrowserApplication.h"
#include "app/Main.h"
#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/TempHome.h"
#include "support/TestHttpServer.h"
#include "support/WindowManager.h"

#include "AnimatedWalls.h"

#include <QProcess>

#include <algorithm>
#include <cstdio>

using namespace ostrel::test;

namespace {

struct Run
{
    double p95 = -1, slowest = -1, stop = -1;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

Run one_run(TestHttpServer &server)
{
    Run run;
    FakePtzCamera camera(FakePtzCamera::Vendor::Hik);
    if (!camera.start())
        return run;
    AnimatedWalls::TwoWindows two;
    const QString why = two.run(server.url("/fixed"), server.port(), &camera, true, 500);
    if (!why.isEmpty() || !two.all) {
        std::fprintf(stderr, "two_windows_pace: %s\n", why.isEmpty() ? "a ping never came back" : qPrintable(why));
        return run;
    }
    double p95 = 0, slowest = 0;
    for (const QList<double> &pings : two.pings) {
        const auto [worst, ninety_fifth] = PagePings::slowest_and_p95(pings);
        p95 = qMax(p95, ninety_fifth);
        slowest = qMax(slowest, worst);
    }
    double still_p95 = 0;
    for (const QList<double> &pings : two.still)
        still_p95 = qMax(still_p95, PagePings::slowest_and_p95(pings).second);
    std::fprintf(stderr, "two_windows_pace: before the animation, p95 %.0f ms\n", still_p95);
    run.p95 = p95;
    run.slowest = slowest;
    run.stop = double(two.stop_late);
    return run;
}

// Off a private X server: the same program on one, under openbox, with
// Qt Quick and the web engine left to the program's choice.
int on_private_display(char **argv)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("bash"),
                {QStringLiteral(OSTREL_BENCH_SOURCE_DIR "/tests/support/run_on_private_display.sh"),
                 QStringLiteral("--window-manager"), QString::fromLocal8Bit(argv[0])});
    if (!child.waitForStarted(10000) || !child.waitForFinished(600000))
        return 1;
    if (child.exitCode() == 77)
        std::printf("BENCH two_windows_page_answer_p95_ms -1 100 -1\n");
    return child.exitCode() == 77 ? 0 : child.exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("OSTREL_TEST_WINDOW_MANAGER")) {
        QCoreApplication probe(argc, argv);
        return on_private_display(argv);
    }
    // As the program starts, in its default render mode.
    Startup::apply_renderer(Startup::Renderer::Default);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    BrowserApplication app(argc, argv);
    Startup::settle_renderer(Startup::Renderer::Default);
    TempHome home;
    TestHttpServer server;
    LiveCameraStream small, full_hd;
    if (!LiveTiles::start(server, small) || !full_hd.prepare(VideoCodec::H264, 1920, 1080)) {
        std::fprintf(stderr, "two_windows_pace: no test server or camera\n");
        return 1;
    }
    full_hd.serve(server, QStringLiteral("/fullhd"));
    full_hd.start(25);
    server.on("GET", "/fixed", HttpReply::html(AnimatedWalls::fixed_page()));

    QList<Run> runs;
    for (int i = 0; i < 3; ++i) {
        const Run run = one_run(server);
        std::fprintf(stderr, "two_windows_pace: run %d: p95 %.0f ms, slowest %.0f ms, stop %.0f ms\n", i + 1, run.p95,
                     run.slowest, run.stop);
        runs << run;
    }
    small.stop();
    full_hd.stop();
    // The median run by its p95, its slowest answer with it.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.p95 < b.p95; });
    const Run middle = runs.at(runs.size() / 2);
    QList<double> stops;
    for (const Run &run : std::as_const(runs))
        stops << run.stop;
    const double stop = median(stops);
    std::printf("BENCH two_windows_page_answer_p95_ms %.0f 100 %.3f\n", middle.p95, middle.p95 / 100.0);
    std::printf("BENCH two_windows_page_answer_max_ms %.0f 250 %.3f\n", middle.slowest, middle.slowest / 250.0);
    std::printf("BENCH two_windows_ptz_stop_ms %.0f 250 %.3f\n", stop, stop / 250.0);
    std::fflush(stdout);
    return 0;
}
