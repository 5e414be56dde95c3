/*
 * Feeds one prepared clip, over and over, to every HTTP request held open on a path. prepare()
 * fills the packet list, serve() adds a stream per request, and the timer set by start() has
 * push_next() send one packet per tick to all of them. The stream list and the request count are
 * shared with the request handler under the mutex; packets and send counter are not. start() needs
 * a prepare() that succeeded, since push_next() takes a remainder by the packet count.
 */
#include "support/LiveCameraStream.h"

#include "support/MultipartStreamBuilder.h"
#include "support/TestHttpServer.h"

namespace ostrel::test {

LiveCameraStream::LiveCameraStream()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { push_next(); });
}

LiveCameraStream::~LiveCameraStream()
{
    stop();
}

bool LiveCameraStream::prepare(VideoCodec codec, int width, int height, const QString &pattern)
{
    VideoRecipe recipe;
    recipe.codec = codec;
    recipe.width = width;
    recipe.height = height;
    // With 25 pictures and a key frame every 5, the wrap from index 24 back to 0 lands on a key
    // frame again.
    recipe.frames = 25;
    recipe.gop = 5;
    recipe.pattern = pattern;
    const QString file = MediaFixtures::instance().video(recipe);
    if (file.isEmpty())
        return false;
    m_packets = MultipartStreamBuilder::packets_from_file(file);
    const DecodedVideo decoded = MediaFixtures::decodeBgra(file, 1);
    if (m_packets.isEmpty() || !decoded.isValid())
        return false;
    m_reference = decoded.frames.first();
    m_width = decoded.width;
    m_height = decoded.height;
    m_codec = codec == VideoCodec::Mjpeg ? QByteArray("mjpeg") : QByteArray("h264");
    return true;
}

void LiveCameraStream::serve(TestHttpServer &server, const QString &path)
{
    // The handler keeps `this`, so the camera must outlive the requests the server may still pass
    // to it.
    server.onHandler("GET", path, [this](const HttpRequest &) {
        auto stream = std::make_shared<TestHttpStream>();
        QMutexLocker lock(&m_lock);
        ++m_requests;
        m_streams.append(stream);
        return HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary");
    });
}

void LiveCameraStream::start(int fps)
{
    m_fps = fps;
    m_timer.start(1000 / fps);
}

void LiveCameraStream::stop()
{
    m_timer.stop();
    QMutexLocker lock(&m_lock);
    for (const auto &stream : m_streams)
        stream->close();
    m_streams.clear();
}

int LiveCameraStream::requests() const
{
    QMutexLocker lock(&m_lock);
    return m_requests;
}

int LiveCameraStream::open_streams() const
{
    QMutexLocker lock(&m_lock);
    int open = 0;
    for (const auto &stream : m_streams)
        open += stream->attachedCount();
    return open;
}

void LiveCameraStream::push_next()
{
    // Each new request starts on a key frame: the loop restarts the clip.
    const int index = m_sent % m_packets.size();
    MultipartStreamBuilder part;
    // The index wraps but the time does not: at 25 fps the 26th part is packet 0 again, stamped
    // 1000 ms after the first. Multiplying before dividing keeps rounding from adding up: at 30
    // fps the part with m_sent 3 gets 100 ms, not 3 times 33.
    part.add_packets(m_codec, {m_packets.at(index)}, m_firstMs + qint64(m_sent) * 1000 / m_fps, m_fps);
    ++m_sent;
    QMutexLocker lock(&m_lock);
    // Runs from the end down, so a removal does not shift the entries still to be visited.
    for (int i = m_streams.size() - 1; i >= 0; --i) {
        const auto &stream = m_streams.at(i);
        // Both conditions are needed: a stream the handler has just added may have no client
        // attached yet and must stay.
        if (stream->clientCount() > 0 && stream->attachedCount() == 0) {
            m_streams.removeAt(i); // the client went away
            continue;
        }
        stream->push(part.data());
    }
}

} // namespace ostrel::test
