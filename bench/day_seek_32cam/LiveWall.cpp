/*
 * Builds a wall of canvases that all stream one generated camera from a local test server, and
 * counts the pictures they show. `start()` brings up server, camera, window and tiles, then runs
 * the event loop until every tile has a picture or time is up. `shown()` sums the tiles' counters,
 * so two readings give the wall's progress. The destructor takes things down in order: tiles told,
 * event loop run, window deleted, camera stopped.
 */
#include "LiveWall.h"

#include "canvas/Canvas.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>

#include <cmath>

namespace ostrel::bench {

LiveWall::LiveWall() = default;

LiveWall::~LiveWall()
{
    for (Canvas *tile : m_tiles)
        tile->set_disconnecting(true);
    // The display threads end on their own once told; give them their turn.
    QElapsedTimer t;
    t.start();
    // Runs for the full two seconds, however soon the threads end, before the canvases are
    // deleted.
    while (t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Deletes the tiles too, as children of the window, so `m_tiles` dangles from here on.
    m_window.reset();
    m_camera.stop();
}

bool LiveWall::start(int tiles, int width, int height, int timeoutMs)
{
    if (!m_server.listen() || !m_camera.prepare(ostrel::test::VideoCodec::H264, width, height)) {
        m_error = QStringLiteral("the live camera was not made");
        return false;
    }
    m_camera.serve(m_server, QStringLiteral("/live"));
    m_camera.start(25);
    m_window = std::make_unique<QWidget>();
    auto *grid = new QGridLayout(m_window.get());
    grid->setSpacing(2);
    // The smallest square that holds them all: 8 tiles give a side of 3, and the last one (i = 7)
    // lands in row 2, column 1.
    const int side = int(std::ceil(std::sqrt(double(tiles))));
    for (int i = 0; i < tiles; ++i) {
        auto *tile = new Canvas;
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(m_server.port()),
                               QStringLiteral("-1"), QStringLiteral("/live?cam=%1&id=%2").arg(i + 1).arg(i + 1));
        tile->set_codec(QString::fromLatin1(m_camera.codec_name()));
        tile->set_videobuffer(0);
        grid->addWidget(tile, i / side, i % side);
        m_tiles.append(tile);
    }
    m_window->resize(1280, 720);
    m_window->show();
    QElapsedTimer t;
    t.start();
    auto allShown = [&] {
        for (Canvas *tile : m_tiles)
            if (!tile->is_first_frame_shown())
                return false;
        return true;
    };
    while (!allShown() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, so that a picture arriving in the last pass still counts.
    if (!allShown()) {
        m_error = QStringLiteral("not every live tile showed a picture");
        return false;
    }
    return true;
}

qint64 LiveWall::shown() const
{
    qint64 total = 0;
    for (Canvas *tile : m_tiles)
        total += tile->get_last_frame_id();
    return total;
}

} // namespace ostrel::bench
