#pragma once

#include "downloads/export_error.h"
#include "export/WorkingFile.h"

#include <QObject>
#include <QString>

#include <atomic>

// Rewraps an encoded input (a raw elementary stream or a container) into the
// container of destination's type without decoding, giving the n-th copied
// packet the time n / fps, then gives the result destination's name (never
// replacing a file there) and removes the input. Synchronous, on the
// caller's thread; a stop is heard between two packets.
//
// Returns 0 on success; -15 .. -21 (the REMUX codes of export_error) or 1 on
// failure; kStopped when stopped; and for a write that failed its own code:
// kDiskFull, kWriteFailed, kNameTaken (the name was taken). Unless it
// succeeded, the input stays in place and nothing of the output is left.
class KWStreamRemux : public QObject
{
    Q_OBJECT
public:
    KWStreamRemux();
    ~KWStreamRemux() override;

    static constexpr int kStopped = 2;
    // Written whole, but a file stands under the name and may not be
    // replaced (Existing::Keep): it stays, and remuxing again cannot
    // change that.
    static constexpr int kNameTaken = export_error::kNameTaken;
    // The output's file system is full: remuxing again cannot change that.
    static constexpr int kDiskFull = export_error::kDiskFull;
    static constexpr int kWriteFailed = export_error::kWriteFailed;

    // What happens to a file already under the destination's name: Keep
    // (the default: kNameTaken), Replace (the user confirmed it) or
    // Renumber (a free name beside it, given back in destination).
    void set_existing(WorkingFile::Existing e) { existing = e; }
    // The whole result stays under its working name (temp_output) instead
    // of taking destination's: the caller packs it, then removes it.
    void set_keep_unnamed(bool keep) { keep_unnamed = keep; }

    // input: a local work file of the stream's raw frames, read with the
    // demuxer of the stream's codec (`demuxer`, see demuxer_for) and never
    // probed, or a playback URL of the connected server; "&kwmultipart=1" is
    // removed from it. Blanks of destination become "_"; both changes are
    // made in the caller's strings. A local file without a demuxer is refused
    // (-15). temp_output: where the output is written until it is whole; when
    // empty, a working name of its own beside destination (set in the
    // caller's string), so that the output is written where it will stay,
    // whatever file system that is. stop: looked at between packets.
    int remux(QString &input, QString &temp_output, QString &destination, double fps,
              const QString &demuxer = QString(), const std::atomic<bool> *stop = nullptr);

    // The demuxer of a raw export format's codec ("H264RAW" gives "h264",
    // "H265RAW" "hevc", "MJPEGRAW" "mjpeg"), empty for any other name.
    static QString demuxer_for(const QString &video_format);
    // The name this road gives `path`: blanks of the file's own name as "_"
    // (as it always has), its folder as the user chose it.
    static QString road_name(const QString &path);

private:
    int write_output(QString &input, QString &temp_output, QString &destination, double fps,
                     const QString &demuxer, const std::atomic<bool> *stop);

    WorkingFile::Existing existing = WorkingFile::Existing::Keep;
    bool keep_unnamed = false;
};
