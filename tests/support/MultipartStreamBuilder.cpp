/*
 * Builds a multipart byte stream in memory, for tests that need exact control over each byte.
 * Parts are plain values: a static maker fills one in, the caller may alter it, and add() encodes
 * it onto the end of the body. Bytes given to raw() and the upload preamble go into the same
 * buffer but leave the part count alone. Packets demuxed from a media file can be fed straight to
 * add_packets().
 */
#include "support/MultipartStreamBuilder.h"

#include <QDateTime>
#include <QTimeZone>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

MultipartStreamBuilder::Part MultipartStreamBuilder::canonical(const QByteArray &codec, const QByteArray &payload,
                                                               const QByteArray &timestamp, bool keyframe,
                                                               const QByteArray &framesize, int streamid)
{
    Part part;
    // A given framesize replaces only the Framesize header; Content-Length still tells the real
    // payload size.
    part.headers = {
        {"Streamid", QByteArray::number(streamid)},
        {"Content-Type", "frame/" + codec},
        {"Framesize", framesize.isEmpty() ? QByteArray::number(payload.size()) : framesize},
        {"Keyframe", keyframe ? "1" : "0"},
        {"Content-Length", QByteArray::number(payload.size())},
        {"Timestamp", timestamp},
    };
    part.payload = payload;
    return part;
}

MultipartStreamBuilder::Part MultipartStreamBuilder::pause_part(const QByteArray &timestamp)
{
    Part part;
    part.headers = {{"Framesize", "null"}, {"Content-Length", "1"}, {"Timestamp", timestamp}};
    part.payload = QByteArray(1, '\0');
    return part;
}

QByteArray MultipartStreamBuilder::encode(const Part &part)
{
    // Headers go out exactly as listed: no length is worked out or checked here, so a part can
    // carry a wrong or missing one.
    const QByteArray eol = part.crlf ? "\r\n" : "\n";
    QByteArray out = part.boundary + eol;
    for (const Header &header : part.headers)
        out += header.first + ": " + header.second + eol;
    out += eol;
    out += part.payload;
    out += part.trailer;
    return out;
}

QByteArray MultipartStreamBuilder::timestamp_text(qint64 msecs_since_epoch)
{
    // Always UTC, 17 digits down to the millisecond: 0 gives 19700101000000000.
    return QDateTime::fromMSecsSinceEpoch(msecs_since_epoch, Qt::UTC).toString("yyyyMMddHHmmsszzz").toLatin1();
}

MultipartStreamBuilder &MultipartStreamBuilder::raw(const QByteArray &bytes)
{
    m_data += bytes;
    return *this;
}

MultipartStreamBuilder &MultipartStreamBuilder::add(const Part &part)
{
    m_data += encode(part);
    ++m_parts;
    return *this;
}

MultipartStreamBuilder &MultipartStreamBuilder::add_packets(const QByteArray &codec,
                                                            const QList<QPair<QByteArray, bool>> &packets,
                                                            qint64 start_ms, double fps)
{
    for (int i = 0; i < packets.size(); ++i) {
        // Counted from the start, not from the previous packet, so rounding down does not add up:
        // at 30 fps the offsets are 0, 33, 66, 100.
        const qint64 ms = start_ms + qint64(i * 1000.0 / fps);
        Part part = canonical(codec, packets[i].first, timestamp_text(ms), packets[i].second);
        part.headers.append({"Fps", QByteArray::number(fps, 'f', 2)});
        add(part);
    }
    return *this;
}

MultipartStreamBuilder &MultipartStreamBuilder::upload_preamble()
{
    m_data += "Content-type: multipart/mixed/kwdata; boundary=\"myboundary\"\n\n";
    return *this;
}

QList<QPair<QByteArray, bool>> MultipartStreamBuilder::packets_from_file(const QString &path, QString *error)
{
    QList<QPair<QByteArray, bool>> packets;
    AVFormatContext *format = nullptr;
    // A failed open frees the context itself, so the early return has nothing to close.
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        if (error)
            *error = QStringLiteral("cannot open %1").arg(path);
        return packets;
    }
    avformat_find_stream_info(format, nullptr);
    AVPacket *packet = av_packet_alloc();
    while (packet && av_read_frame(format, packet) >= 0) {
        // The bytes are copied, since the unref below gives up the packet's buffer before the next
        // read.
        packets.append({QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                        (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}
