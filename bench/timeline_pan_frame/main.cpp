// A software-rendered frame of the QML player's timeline while it is
// panned: a day of 1,440 one-minute segments and 200 previews against an
// empty timeline at the same zoom. Prints
// "BENCH timeline_pan_frame <ms per frame> <empty ms per frame> <ratio>",
// in the GUI thread's processor time.
#include "qmlplayer/AppInfo.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace {

const char *const kWrapper = R"(
import QtQuick
Item {
    width: 1200
    height: 200
    property alias timeline: loader.item
    Loader { id: loader; anchors.fill: parent; source: "qrc:/qml/Kwplayer/PlayerOstrel/Timeline.qml" }
}
)";

// The controller's day lists as the timeline reads them.
const char *const kController = R"(
import QtQuick
QtObject {
    property var stamps: []
    property var pictures: []
    function day_timestamp_list() { return stamps }
    function day_tags_list_string() { return [] }
    function day_alarm_list_string() { return [] }
    function day_preview_list_string() { return pictures }
    function day_preview_times() { return pictures.map(function(p) { return p.ms }) }
    function day_preview_urls() { return pictures.map(function(p) { return p.url }) }
    function get_current_read_time_is_ms() { return 0 }
}
)";

qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Mean ms per frame over `frames` pan steps.
double panFrames(QQmlEngine &engine, const QString &wrapper, bool full, const QString &picture, int frames)
{
    QQuickView view(&engine, nullptr);
    view.setSource(QUrl::fromLocalFile(wrapper));
    view.show();
    QQuickItem *timeline = view.rootObject()->property("timeline").value<QQuickItem *>();
    if (!timeline) {
        std::fprintf(stderr, "timeline_pan_frame: Timeline.qml did not load\n");
        return -1;
    }
    QQmlComponent component(&engine);
    component.setData(kController, QUrl());
    QObject *controller = component.create();
    if (full) {
        QVariantList stamps;
        for (int minute = 0; minute < 1440; ++minute)
            stamps << qint64(minute) * 60000;
        QVariantList pictures;
        const QString url = QUrl::fromLocalFile(picture).toString();
        for (int i = 0; i < 200; ++i)
            pictures << QVariantMap{{"ms", qint64(i) * 432000}, {"url", url}};
        controller->setProperty("stamps", stamps);
        controller->setProperty("pictures", pictures);
    }
    QQmlProperty::write(timeline, "controller", QVariant::fromValue(controller));
    QMetaObject::invokeMethod(timeline, "loadAll");
    QQmlProperty::write(timeline, "zoomFactor", 10.0);
    QQmlProperty::write(timeline, "timelineOffsetX", -5000.0);

    // Warm up: pictures loaded and faded in, caches filled.
    QElapsedTimer warm;
    warm.start();
    for (int i = 0; i < 20 || warm.elapsed() < 400; ++i) {
        view.grabWindow();
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // The time the GUI thread works on a frame, where the whole frame is
    // made: on a shared machine the wall clock also counts the waits for a
    // core, which say nothing of the timeline.
    qint64 spent = 0;
    for (int i = 0; i < frames; ++i) {
        const qint64 start = threadNanoseconds();
        QMetaObject::invokeMethod(timeline, "pressAt", Q_ARG(QVariant, 600.0));
        QMetaObject::invokeMethod(timeline, "moveTo", Q_ARG(QVariant, 600.0 + ((i / 40) % 2 == 0 ? -7.0 : 7.0)));
        QMetaObject::invokeMethod(timeline, "releaseAt");
        QCoreApplication::processEvents();
        view.grabWindow();
        spent += threadNanoseconds() - start;
    }
    delete controller;
    return spent / 1e6 / frames;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wrapper = dir.filePath("wrapper.qml");
    QFile file(wrapper);
    if (!file.open(QIODevice::WriteOnly) || file.write(kWrapper) < 0)
        return 1;
    file.close();
    const QString picture = dir.filePath("preview.jpg");
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(60, 90, 140));
    image.save(picture, "JPG");

    QQmlEngine engine;
    // The module's resources live in the program's library: use it, so the
    // linker keeps it.
    AppInfo info;
    engine.rootContext()->setContextProperty(QStringLiteral("AppInfo"), &info);
    engine.addImportPath(QStringLiteral("qrc:/qml/Kwplayer/"));
    const int frames = 400;
    const double empty = panFrames(engine, wrapper, false, picture, frames);
    const double full = panFrames(engine, wrapper, true, picture, frames);
    if (empty <= 0 || full <= 0)
        return 1;
    std::printf("BENCH timeline_pan_frame %.3f %.3f %.3f\n", full, empty, full / empty);
    return 0;
}
