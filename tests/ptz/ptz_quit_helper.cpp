// A camera's driver as a page's video leaves it at the program's quit:
// `ptz_quit_helper <host> <port> [hik [port...]]` makes an ONVIF driver (a
// Hikvision one with "hik", one per port given, as pages of a wall of
// cameras) for the camera and prints READY once it is ready, then
// takes lines on its input: "zoom" (a continuous zoom; MOVED once the camera
// answered it), "pan" (a continuous pan, not waited for), "zoomstop" (the
// page's zoom stop, not waited for) and "quit". At the quit the page's close
// sends its own stop, as the video's canvas does, the driver goes, and the
// program's end waits for the workers. Prints ENDED as main returns.
#include "app/Http_singleton.h"
#include "app/Main.h"
#include "onvif/Onvif.h"
#include "ptz/HikPtz.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <openssl/crypto.h>

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QCoreApplication app(argc, argv);
    // The program's log, on the standard error: the test reads what it names.
    Http_singleton::instance()->set_debug_level(1);
    if (argc < 3)
        return 2;
    const QString host = QString::fromLocal8Bit(argv[1]), port = QString::fromLocal8Bit(argv[2]);
    const bool hik = argc > 3 && qstrcmp(argv[3], "hik") == 0;
    NativePTZInterface *driver = nullptr;
    // The other cameras of the wall: each pans with the first, and goes with it.
    QList<NativePTZInterface *> others;
    if (hik) {
        driver = new HikPtz(QStringLiteral("http"), host, port, QStringLiteral("admin"), QStringLiteral("s3cret"),
                            QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), true, false);
        for (int i = 4; i < argc; ++i)
            others << new HikPtz(QStringLiteral("http"), host, QString::fromLocal8Bit(argv[i]), QStringLiteral("admin"),
                                 QStringLiteral("s3cret"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                                 true, false);
    } else
        driver = new Onvif(QStringLiteral("http"), host, port, QStringLiteral("admin"), QStringLiteral("s3cret"),
                           QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), true, false);
    // A Hikvision driver needs no start-up with its camera.
    if (hik)
        QMetaObject::invokeMethod(&app, [] { say("READY"); }, Qt::QueuedConnection);
    bool zooming = false;
    QObject::connect(driver, &NativePTZInterface::status_message, &app, [](int status, QString command) {
        if (status == 1 && command == QLatin1String("Init"))
            say("READY");
    });
    QObject::connect(driver, &NativePTZInterface::send_request_finished, &app, [&zooming](int) {
        if (std::exchange(zooming, false))
            say("MOVED");
    });
    // Lines come from a thread of their own; each is handled on the main one.
    std::thread([&app, driver, others, &zooming] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            const QString word = QString::fromLatin1(line).trimmed();
            QMetaObject::invokeMethod(&app, [driver, others, word, &zooming] {
                if (word == QLatin1String("zoom")) {
                    zooming = true;
                    driver->do_PTZ(QStringLiteral("ContinuousMove"), true, -1, -1, 1, 0, 0, 30, -1, -1);
                } else if (word == QLatin1String("pan")) {
                    driver->do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, 1, 20, -10, 0, -1, -1);
                    for (NativePTZInterface *other : others)
                        other->do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, 1, 20, -10, 0, -1, -1);
                } else if (word == QLatin1String("zoomstop")) {
                    driver->do_PTZ(QStringLiteral("zoomstop"), true, -1, -1, 1, 0, 0, 0, -1, -1);
                } else if (word == QLatin1String("quit")) {
                    Startup::ask_quit();
                }
            }, Qt::QueuedConnection);
        }
    }).detach();
    QCoreApplication::exec();
    // The page's close: the canvas stops the camera, then its driver goes.
    driver->do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, 1, 0, 0, 0, -1, -1);
    delete driver;
    for (NativePTZInterface *other : std::as_const(others)) {
        other->do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, 1, 0, 0, 0, -1, -1);
        delete other;
    }
    Startup::stop_workers();
    say("ENDED");
    return 0;
}
