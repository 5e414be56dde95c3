#pragma once

// A live camera as the server relays it: a multipart frame stream of a still
// pattern (every picture the same, so any shown picture can be compared with
// the decoded reference), fed in real time to every open request.
//
//   TestHttpServer server; server.listen();
//   LiveCameraStream camera;
//   QVERIFY(camera.prepare(VideoCodec::H264, 320, 180));
//   camera.serve(server, "/live");
//   camera.start(25);
//   ... canvas streams http://127.0.0.1:<port>/live?id=3 ...
//   QVERIFY(MediaFixtures::compareBgra(shown, camera.reference(), 24, 0.02).matches);
//
// Timestamps count from first_timestamp_ms() by 1000/fps per picture.

#include "support/MediaFixtures.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QTimer>

#include <memory>

namespace ostrel::test {

class TestHttpServer;
class TestHttpStream;

class LiveCameraStream
{
public:
    LiveCameraStream();
    ~LiveCameraStream();

    // Makes the clip with ffmpeg ("smptebars" by default) and keeps its packets.
    bool prepare(VideoCodec codec, int width, int height, const QString &pattern = QStringLiteral("smptebars"));
    // Answers GET <path> (any query) with a new open-ended stream per request.
    void serve(TestHttpServer &server, const QString &path);
    void start(int fps = 25);
    void stop();

    QByteArray codec_name() const { return m_codec; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QByteArray reference() const { return m_reference; } // BGRA of the first picture
    qint64 first_timestamp_ms() const { return m_firstMs; }
    int requests() const;
    int open_streams() const;
    int parts_sent() const { return m_sent; }

private:
    void push_next();

    QByteArray m_codec;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 25;
    QList<QPair<QByteArray, bool>> m_packets;
    QByteArray m_reference;
    qint64 m_firstMs = 1767258000000; // 2026-01-01 09:00:00 UTC
    int m_sent = 0;
    QTimer m_timer;
    mutable QMutex m_lock;
    QList<std::shared_ptr<TestHttpStream>> m_streams;
    int m_requests = 0;
};

} // namespace ostrel::test
