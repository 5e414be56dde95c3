#pragma once

// A wall of live tiles in the player's process: a test server relaying one
// ffmpeg-made H.264 camera to every tile, each tile the program's own canvas
// decoding its stream and painting on the GUI thread, in a window of its own
// beside the player.

#include "support/LiveCameraStream.h"
#include "support/TestHttpServer.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class Canvas;

namespace ostrel::bench {

class LiveWall
{
public:
    LiveWall();
    ~LiveWall();

    // `tiles` canvases streaming `width`×`height` at 25 pictures a second,
    // shown in a grid; false with error() when not every tile showed a
    // picture within `timeoutMs`.
    bool start(int tiles, int width, int height, int timeoutMs);
    QString error() const { return m_error; }
    // The tiles' latest picture numbers added up: their growth is the
    // pictures the wall moved on by.
    qint64 shown() const;

private:
    ostrel::test::TestHttpServer m_server;
    ostrel::test::LiveCameraStream m_camera;
    std::unique_ptr<QWidget> m_window;
    QList<Canvas *> m_tiles; // children of m_window
    QString m_error;
};

} // namespace ostrel::bench
