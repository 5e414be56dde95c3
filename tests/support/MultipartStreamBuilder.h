#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Builds kwdata multipart bodies byte for byte, canonical or deliberately
// malformed, for the live stream tests and for anything that writes the
// same format.
class MultipartStreamBuilder
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Part
    {
        QList<Header> headers;   // written in this order, before the empty line
        QByteArray payload;
        bool crlf = false;        // CR LF line ends instead of LF
        QByteArray boundary = "--myboundary";
        QByteArray trailer = "\n"; // bytes after the payload
    };

    // The canonical part as the system's own writer emits it.
    static Part canonical(const QByteArray &codec, const QByteArray &payload,
                          const QByteArray &timestamp, bool keyframe,
                          const QByteArray &framesize = "", int streamid = 1);
    // A keep-alive pause part: one byte of payload, Framesize "null".
    static Part pause_part(const QByteArray &timestamp);

    MultipartStreamBuilder &raw(const QByteArray &bytes);
    MultipartStreamBuilder &add(const Part &part);
    // Canonical parts plus an "Fps" header, one per packet, timestamps
    // counting from start_ms (milliseconds since the epoch) by 1000/fps.
    MultipartStreamBuilder &add_packets(const QByteArray &codec, const QList<QPair<QByteArray, bool>> &packets,
                                        qint64 start_ms, double fps);
    // The line and empty line an upload body starts with.
    MultipartStreamBuilder &upload_preamble();

    QByteArray data() const { return m_data; }
    int part_count() const { return m_parts; }

    static QByteArray encode(const Part &part);
    static QByteArray timestamp_text(qint64 msecs_since_epoch);

    // Demuxes an elementary stream file (h264, hevc, m4v, mjpeg) into its
    // packets with their key-frame flags.
    static QList<QPair<QByteArray, bool>> packets_from_file(const QString &path, QString *error = nullptr);

private:
    QByteArray m_data;
    int m_parts = 0;
};
