#pragma once

#include <QObject>
#include <QString>

// Rewraps an encoded input (a raw elementary stream or a container) into the
// container named by temp_output without decoding, giving the n-th copied
// packet the time n / fps, then renames the result to destination and
// removes the input. Synchronous, on the caller's thread.
//
// Returns 0 on success; -15 .. -21 (the REMUX codes of export_error) or 1 on
// failure. On failure the input stays in place, and so does whatever part of
// temp_output was written.
class KWStreamRemux : public QObject
{
    Q_OBJECT
public:
    KWStreamRemux();
    ~KWStreamRemux() override;

    // input: a local work file of the stream's raw frames, read with the
    // demuxer of the stream's codec (`demuxer`, see demuxer_for) and never
    // probed, or a playback URL of the connected server; "&kwmultipart=1" is
    // removed from it. Blanks of destination become "_"; both changes are
    // made in the caller's strings. A local file without a demuxer is refused
    // (-15).
    int remux(QString &input, QString &temp_output, QString &destination, double fps,
              const QString &demuxer = QString());

    // The demuxer of a raw export format's codec ("H264RAW" gives "h264",
    // "H265RAW" "hevc", "MJPEGRAW" "mjpeg"), empty for any other name.
    static QString demuxer_for(const QString &video_format);
};
