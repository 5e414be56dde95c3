#pragma once

// A recording server on loopback for runs of the real program: it answers the
// connection check, serves a page that lays live H.264 video over itself
// (loaded and unloaded every few seconds), sends audio and PTZ messages, and
// reports back what the page heard from the client.
//
//   StandInServer server;                       // needs an event loop (camera pacing)
//   QVERIFY(server.start(2, 0));                // 2 plugins, no load/unload cycle
//   program.start(server.pageUrl());            // --url=<pageUrl>
//   QVERIFY(server.waitForCheck(20000));
//   QVERIFY(waitUntil([&] { return server.report().connected.size() == 2; }, 30000));
//
// With a cycle (ms > 0) the page unloads every plugin, and loads them again a
// cycle later, for as long as the server is in the "cycle" mode; setMode()
// switches it ("idle": every plugin unloaded, nothing loaded again).

#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace ostrel::test {

class StandInServer
{
public:
    // What the page heard, per video id, as it last reported it.
    struct PageReport
    {
        QSet<int> connected;          // ids that reported "connected" at least once
        QHash<int, int> timestamps;   // video_timestamp messages per id
        QHash<int, QString> lastTime; // last timestamp text per id
        int loads = 0;                // video_overlay_load messages sent
        int unloads = 0;              // unload rounds sent
        int audioStates = 0;          // audio_playing messages
        int reports = 0;              // reports received
    };

    StandInServer();
    ~StandInServer();

    // plugins: how many live videos the page lays out; cycleMs: 0 loads them
    // once and keeps them, otherwise they are unloaded and loaded again.
    // audioAndPtz: the page also plays live audio and a clip, and steers
    // plugin 1 through a vendor camera.
    bool start(int plugins, int cycleMs, bool audioAndPtz = false);

    QUrl pageUrl() const;
    QString checkPath() const { return QStringLiteral("/bin/kwservercheck.php"); }
    TestHttpServer &http() { return m_server; }
    LiveCameraStream &camera() { return m_camera; }
    int ptzCommands() const { return m_ptz ? int(m_ptz->commands().size()) : 0; }

    bool waitForCheck(int timeoutMs);
    bool waitForPage(int timeoutMs);
    PageReport report() const;
    void setMode(const QString &mode);
    QString mode() const;

private:
    QByteArray page() const;
    void take_report(const QByteArray &body);
    void push_audio();

    TestHttpServer m_server;
    LiveCameraStream m_camera;
    std::unique_ptr<FakePtzCamera> m_ptz;
    std::shared_ptr<TestHttpStream> m_audio;
    QByteArray m_audioClip;
    QTimer m_audioTimer;
    int m_plugins = 0;
    int m_cycleMs = 0;
    bool m_audioAndPtz = false;
    mutable QMutex m_lock;
    PageReport m_report;
    QString m_mode = QStringLiteral("cycle");
};

} // namespace ostrel::test
