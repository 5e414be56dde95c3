#pragma once

#include "export/FfmpegHandles.h"
#include "export/WorkingFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdio>

// Encodes decoded pictures with FFmpeg, optionally with the camera name and
// the picture's date-time burnt into a black band at the top. One object
// makes one output and is driven by one thread: init_encoder once,
// encode_frame per picture, end_encoding, destruction.
//
// Two output modes, chosen per encode_frame call:
//  - container mode: packets go through the muxer into the file named at
//    init_encoder (MP4, AVI, WebM, raw elementary stream ...);
//  - index mode (data file, index file and frame time all given): packets are
//    appended to the caller's ".kwvideo" data file and described by one line
//    each in its ".kwseek" index file. The container named at init_encoder
//    then gets only its header and trailer; name one without a global header
//    (".h264", ".hevc" ...) and keep the data and index files open until
//    end_encoding, which writes the pictures the codec still holds into them.
//
// The container is written under a hidden working name beside the one named
// at init_encoder (WorkingFile), and takes that name, synced, only by commit(),
// once end_encoding succeeded: an output cut short (a stop, a quit, a
// failure) never stands under the chosen name. An output not committed is
// removed with the encoder.
//
// Failures signal error(-6) (encoder), error(-8) (container) or error(-9)
// (output not opened or not written).
class KWStreamEncoder : public QObject
{
    Q_OBJECT
public:
    KWStreamEncoder();
    ~KWStreamEncoder() override;

    // Time of the first index-mode packet.
    void set_start_datetime(const QDateTime &start);
    // An exact frame rate (30000/1001 ...) for the next init_encoder, whose
    // whole fps then only sets the group of pictures.
    void set_frame_rate(AVRational rate) { exact_rate = rate; }

    bool init_encoder(const QString &output_path, const QString &codec_name, int bit_rate, int fps, int width,
                      int height, bool burn_in, const QString &burn_in_size, int source_pixel_format);

    // picture: one decoded picture; pictures of another size or pixel format
    // than the encoder's are converted. burn_in_time is "yyyyMMddHHmmsszzz",
    // burn_in_label goes before it. pts counts frames.
    bool encode_frame(const AVFrame *picture, int width, int height, const QString &burn_in_time,
                      const QString &burn_in_label, int pts, FILE *data_file, FILE *index_file,
                      QDateTime *frame_time);

    // Drains the codec, writes the trailer and closes the output. False when
    // any of it could not be written.
    bool end_encoding();

    // What commit does with a file already under the name: Replace (the
    // user confirmed it in a save dialog; the default), Renumber (a free
    // name beside it) or Keep (commit fails).
    void set_existing(WorkingFile::Existing e) { existing = e; }
    // Gives the ended output its chosen name. False, logged, when the
    // output did not end whole or cannot be renamed; it is then removed
    // with the encoder.
    bool commit();
    // The same under another name (an output kept, but under a name that
    // says it is not the whole export).
    bool commit_as(const QString &path);
    // The name the output took at its commit (a numbered one when the
    // chosen name was taken); empty before.
    QString committed_name() const { return committed_path; }
    // An ended whole output left under its working name for the caller
    // (packed into an archive, then removed): no longer removed with the
    // encoder. Empty when there is none.
    QString keep_unnamed();
    // Removes what was written so far (a stopped export); also done by the
    // destructor for an output never committed.
    void discard();
    // The hidden name the container is written under until commit(), empty
    // before init_encoder and for an output written as it is (a device).
    QString working_file() const { return working_path; }

    // Writes bytes as one packet one frame interval long.
    bool write_packet(const uint8_t *data, int size);

    // A write of the output failed (error(-9) was signalled): later
    // pictures cannot be written either.
    bool write_failed() const { return write_error; }
    // That failure was its file system's lack of room.
    bool out_of_space() const { return no_room; }

    int codec_width() const { return codec_context ? codec_context->width : -1; }
    int codec_height() const { return codec_context ? codec_context->height : -1; }
    int burn_in_band_height() const { return band_rows; }

signals:
    void error(int code);

private:
    bool prepare_picture(const AVFrame *picture, int width, int height);
    bool burn_in(const QString &burn_in_time, const QString &burn_in_label);
    bool receive_packets(FILE *data_file, FILE *index_file, QDateTime *frame_time);
    bool write_index_packet(AVPacket *packet, FILE *data_file, FILE *index_file, QDateTime *frame_time);
    void advance_clock(const AVPacket *packet, QDateTime *frame_time);
    void fail_write(const QString &what, int code);

    const AVCodec *codec = nullptr;
    ffmpeg_handles::CodecContextPtr codec_context;
    ffmpeg_handles::OutputPtr format_context;
    AVStream *stream = nullptr;
    QDateTime clock;
    ffmpeg_handles::ScalerPtr to_encoder_scaler;
    ffmpeg_handles::ScalerPtr to_bgra_scaler;
    ffmpeg_handles::ScalerPtr from_bgra_scaler;
    ffmpeg_handles::FramePtr encoder_picture;
    ffmpeg_handles::FramePtr passed_picture;
    // BGRA band painted with the burnt-in text: 4 × width × band_rows bytes.
    QByteArray burn_in_picture;
    QString codec_name;
    QByteArray output_path;
    QString final_path;   // the chosen name
    QString working_path; // where the container is written until commit()
    QString committed_path;
    WorkingFile::Existing existing = WorkingFile::Existing::Replace;
    bool ended_whole = false;
    bool committed = false;
    bool no_room = false;
    QString index_codec_text;
    bool burn_in_enabled = true;
    int burn_in_point_size = -1;
    int bit_rate = -1;
    int width = -1;
    int height = -1;
    int fps = -1;
    int source_pixel_format = -1;
    AVRational exact_rate{0, 0};

    // Index-mode clock, in the codec's integer time base.
    QDateTime clock_origin;
    int64_t first_dts = 0;
    int64_t previous_ms = 0;
    bool have_first_dts = false;
    // Files of the last index-mode call, for the pictures drained at the end.
    FILE *last_data_file = nullptr;
    FILE *last_index_file = nullptr;
    QDateTime *last_frame_time = nullptr;
    bool index_mode = false;

    int64_t last_pts = INT64_MIN;
    int band_rows = -1;       // -1: not measured yet; 0: no band
    bool header_written = false;
    bool ended = false;
    bool write_error = false;
};
