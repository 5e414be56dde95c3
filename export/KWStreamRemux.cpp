/*
 * Copies encoded packets from one input into a new container without decoding them, and replaces
 * their times with an even clock made from the frame rate. remux settles the destination's name,
 * leaves the work to write_output and removes the working file when that returns anything but 0.
 * write_output keeps a strict order: check the rate, open the input, build the output, copy
 * packets, write the trailer, close both sides, then publish and remove a local input. The strings
 * belong to the caller and change on the way, so after a publish destination holds the name really
 * taken.
 */
#include "export/KWStreamRemux.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "export/FfmpegHandles.h"
#include "export/FileRate.h"
#include "export/FfmpegInput.h"
#include "export/WorkingFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

namespace {

// Free names tried beside a taken one.

// Inputs may be URLs carrying session values: logged redacted.
QString shown(const QString &input)
{
    // A text without "://" counts as a local path and is logged as it is.
    return input.contains(QLatin1String("://")) ? LogRedaction::redact_url(input) : input;
}

} // namespace

KWStreamRemux::KWStreamRemux() : QObject(nullptr)
{
    log("[INFO] KWStream Remux :: create instance");
}

KWStreamRemux::~KWStreamRemux()
{
    log("[INFO] KWStream Remux :: create destroy");
}

// The name is lowered and stripped of "raw" and "_" before it is compared: "H265_RAW" becomes
// "h265" and gives "hevc". write_output accepts the same three results, so a codec added here must
// be added there too.
QString KWStreamRemux::demuxer_for(const QString &video_format)
{
    QString codec = video_format.toLower();
    codec.remove(QLatin1String("raw"));
    codec.remove(QLatin1Char('_'));
    if (codec == QLatin1String("h264"))
        return QStringLiteral("h264");
    if (codec == QLatin1String("h265") || codec == QLatin1String("hevc"))
        return QStringLiteral("hevc");
    if (codec == QLatin1String("mjpeg"))
        return QStringLiteral("mjpeg");
    return QString();
}

QString KWStreamRemux::road_name(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so slash + 1 is 0 and the whole text counts as the
    // file's name. "/my dir/cam 1.mp4" becomes "/my dir/cam_1.mp4".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + path.mid(slash + 1).replace(QLatin1Char(' '), QLatin1Char('_'));
}

int KWStreamRemux::remux(QString &input, QString &temp_output, QString &destination, double fps,
                         const QString &demuxer, const std::atomic<bool> *stop)
{
    log(QStringLiteral("[INFO] KWStream Remux :: remux url ") + shown(input) + QStringLiteral(" to file ") + destination);
    // Done before write_output, so that the working name, the container guess and the published
    // name all start from the same text.
    destination = road_name(destination);
    // temp_output goes in by reference: a working name created inside is known here afterwards,
    // and the removal below can find it.
    const int result = write_output(input, temp_output, destination, fps, demuxer, stop);
    // Whatever way it ended short, nothing of the output is left behind.
    if (result != 0 && !temp_output.isEmpty() && QFile::exists(temp_output) && !QFile::remove(temp_output))
        log(QStringLiteral("[WARN] KWStream Remux :: could not remove ") + temp_output);
    return result;
}

// Failing steps simply return their code; the handles release what was opened, and remux removes
// the working file, even one the caller named.
int KWStreamRemux::write_output(QString &input, QString &temp_output, QString &destination, double fps,
                                const QString &demuxer, const std::atomic<bool> *stop)
{
    input.remove(QStringLiteral("&kwmultipart=1"));
    log(QStringLiteral("[INFO] KWStream Remux :: remux url after convert ") + shown(input) + QStringLiteral(" to file ")
        + temp_output);

    // The packet clock is 100 / int(100 × fps): below 0.01 it would divide by zero.
    const int ticks_per_100s = int(100.0 * fps);
    // A rate of 0.005 passes the first test but gives int(0.5) = 0 ticks, which the second one
    // refuses.
    if (!(fps > 0) || ticks_per_100s <= 0) {
        log(QStringLiteral("[ERROR] KWStream Remux :: invalid frame rate ") + QString::number(fps));
        return 1;
    }

    ffmpeg_handles::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        log("[ERROR] KWStream Remux :: Could not allocate AVPacket");
        return 1;
    }

    // The work file holds the server's bytes: read as the stream's codec,
    // never probed, so a playlist or a list of files in it opens nothing.
    const bool local = !input.contains(QLatin1String("://"));
    const bool codec_demuxer = demuxer == QLatin1String("h264") || demuxer == QLatin1String("hevc")
        || demuxer == QLatin1String("mjpeg");
    // A URL may come without a demuxer, and open_input then gets a null name. A demuxer that is
    // given must be one of the three, for a URL as well.
    if ((local || !demuxer.isEmpty()) && !codec_demuxer) {
        log(QStringLiteral("[ERROR] KWStream Remux :: Could not open input :: no stream codec for ") + shown(input)
            + QStringLiteral(" (") + demuxer + QStringLiteral(")"));
        return -15;
    }
    // A named variable, because constData() points into it and must stay valid during the open
    // call.
    const QByteArray demuxer_name = demuxer.toLatin1();
    AVFormatContext *in = nullptr;
    int ret = FfmpegInput::open_input(&in, input, FfmpegInput::connected_server(),
                                      demuxer.isEmpty() ? nullptr : demuxer_name.constData());
    // The handle takes the context before the result is looked at, so no return below has to close
    // it.
    ffmpeg_handles::InputPtr input_context(in);
    if (ret < 0) {
        log(QStringLiteral("[ERROR] KWStream Remux :: Could not open input :: ") + QString::number(ret));
        return -15;
    }
    if (avformat_find_stream_info(input_context.get(), nullptr) < 0) {
        log("[ERROR] KWStream Remux :: Failed to retrieve input stream information");
        return -16;
    }
    av_dump_format(input_context.get(), 0, "input", 0);

    if (temp_output.isEmpty()) {
        // errno is read right after this call fails; nothing that could change it may come between
        // the two.
        temp_output = WorkingFile::create_beside(destination);
        if (temp_output.isEmpty())
            return WorkingFile::is_out_of_space(errno) ? kDiskFull : -20;
    }
    AVFormatContext *out = nullptr;
    // The container is guessed from the name the output will take.
    const QByteArray temp_name = temp_output.toLocal8Bit();
    // Only the container type comes from this name. The file opened further down is temp_output.
    const QByteArray format_name = destination.toLocal8Bit();
    avformat_alloc_output_context2(&out, nullptr, nullptr, format_name.constData());
    ffmpeg_handles::OutputPtr output_context(out);
    if (!output_context) {
        log(QStringLiteral("[ERROR] KWStream Remux :: Could not create output context for ") + temp_output);
        return -17;
    }

    // 51 pictures over 2 s are 51/2 a second, not a cut 25.
    const AVRational frame_rate = file_rate(fps);
    // Maps an input stream to its output stream, -1 for one that is not copied: video, data, audio
    // gives 0, -1, 1.
    std::vector<int> stream_map(input_context->nb_streams, -1);
    int next_index = 0;
    for (unsigned i = 0; i < input_context->nb_streams; ++i) {
        const AVStream *in_stream = input_context->streams[i];
        const AVMediaType type = in_stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        stream_map[i] = next_index++;
        AVStream *out_stream = avformat_new_stream(output_context.get(), nullptr);
        if (!out_stream) {
            log("[ERROR] KWStream Remux :: Failed allocating output stream");
            return -18;
        }
        if (avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar) < 0) {
            log("[ERROR] KWStream Remux :: Failed to copy codec parameters");
            return -19;
        }
        // A codec tag belongs to the container it came from and may be refused by another; 0 lets
        // the muxer choose its own.
        out_stream->codecpar->codec_tag = 0;
        // Only a wish: avformat_write_header may set another time base. The loop therefore reads
        // out_stream->time_base again for its packets.
        out_stream->time_base = in_stream->time_base;
        out_stream->avg_frame_rate = frame_rate;
        out_stream->r_frame_rate = frame_rate;
    }
    av_dump_format(output_context.get(), 0, temp_name.constData(), 1);

    // Formats with AVFMT_NOFILE do their own input and output and have no file to open here, nor
    // to close at the end.
    if (!(output_context->oformat->flags & AVFMT_NOFILE)) {
        if (FfmpegInput::open_output_file(output_context.get(), temp_output) < 0) {
            log("[ERROR] KWStream Remux :: Could not open output file");
            return -20;
        }
    }
    if (avformat_write_header(output_context.get(), nullptr) < 0) {
        log("[ERROR] KWStream Remux :: Error occurred when opening output file");
        return -21;
    }

    // One tick is the time between two packets: 25 fps gives 100/2500 = 1/25 s. Packet 50 is then
    // at 2 s, which is 180000 in a time base of 1/90000.
    const AVRational packet_clock{100, ticks_per_100s};
    // Counts the packets written, whatever their stream; a skipped packet does not move the clock.
    int64_t n = 0;
    // Holds the latest read or write result. After the loop, AVERROR_EOF is what tells a whole
    // input from one that broke off.
    int last = 0;
    // The first write that failed: its reason is what the user is told.
    int write_code = 0;
    bool mux_error = false;
    bool stopped = false;
    for (;;) {
        // Looked at before each read: a stop raised while a packet is being read takes effect once
        // that packet is written.
        if (stop && stop->load()) {
            stopped = true;
            break;
        }
        last = av_read_frame(input_context.get(), packet.get());
        // The normal end of the input arrives here too, as AVERROR_EOF; it is told from a real
        // error after the close.
        if (last < 0) {
            log("[WARN] KWStream Remux :: failed to read frame");
            break;
        }
        const int index = packet->stream_index;
        if (index < 0 || unsigned(index) >= input_context->nb_streams || stream_map[index] < 0) {
            // The same packet is filled again by the next read, so its data is released even when
            // it is not copied.
            av_packet_unref(packet.get());
            continue;
        }
        packet->stream_index = stream_map[index];
        const AVStream *out_stream = output_context->streams[packet->stream_index];
        packet->pts = av_rescale_q_rnd(n, packet_clock, out_stream->time_base,
                                       AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        packet->dts = packet->pts;
        // 0 and -1 mean unknown: the input's duration and byte position do not hold for the new
        // file.
        packet->duration = 0;
        packet->pos = -1;
        last = av_interleaved_write_frame(output_context.get(), packet.get());
        // av_interleaved_write_frame has already taken the data and left the packet blank, so this
        // changes nothing after it.
        av_packet_unref(packet.get());
        if (last < 0) {
            log("[ERROR] KWStream Remux :: Error muxing packet");
            write_code = last;
            mux_error = true;
            break;
        }
        ++n;
    }

    // The trailer and the close are writes too: a full disk shows here.
    const int trailer = av_write_trailer(output_context.get());
    bool written = trailer >= 0;
    if (!written && write_code == 0)
        write_code = trailer;
    if (output_context->pb && !(output_context->oformat->flags & AVFMT_NOFILE)) {
        // Read before avio_closep, which frees the context and sets pb to null.
        const int io_error = output_context->pb->error;
        const int closed = avio_closep(&output_context->pb);
        if (write_code == 0)
            write_code = io_error < 0 ? io_error : qMin(closed, 0);
        written = closed >= 0 && io_error >= 0 && written;
    }
    // Both files must be closed before the rename and the removal below: some systems, such as
    // Windows, refuse these on an open file.
    output_context.reset();
    input_context.reset();

    // Tested first, so that a stopped run returns kStopped even when its trailer or close failed.
    if (stopped) {
        log(QStringLiteral("[INFO] KWStream Remux :: stopped, unfinished output removed :: ") + temp_output);
        return kStopped;
    }
    if (mux_error || !written) {
        // Told apart: a full disk is not mended by asking again.
        const bool full = write_code < 0 && WorkingFile::is_out_of_space(AVUNERROR(write_code));
        log(QStringLiteral("[ERROR] KWStream Remux :: Error occurred writing ") + temp_output
            + (full ? QStringLiteral(" :: no space left") : QString()));
        return full ? kDiskFull : kWriteFailed;
    }
    // The container may have closed well and still be short: a read error in the middle ends the
    // loop like the end of the input does.
    if (last != AVERROR_EOF) {
        log(QStringLiteral("[ERROR] KWStream Remux :: Error occurred reading ") + shown(input));
        return 1;
    }
    log("[INFO] KWStream Remux :: Completed");
    // In this case too the input is removed below, once the sync has succeeded.
    if (keep_unnamed) {
        // Synced like any published file: what is packed from it is whole.
        if (!WorkingFile::sync(temp_output))
            return WorkingFile::is_out_of_space(errno) ? kDiskFull : kWriteFailed;
    } else {
        // The input goes only once the result is under its name: a refused
        // name (destination already there) keeps the input.
        QString named;
        bool published = false;
        // Publishing is itself the test for a free name: with Keep, EEXIST means the name is
        // taken, and any other errno is a real failure.
        if (existing == WorkingFile::Existing::Renumber) {
            // Its free names keep the road's "_" for blanks too.
            published = !WorkingFile::first_free(
                             destination,
                             [&](const QString &candidate) {
                                 if (WorkingFile::publish(temp_output, candidate, WorkingFile::Existing::Keep, &named))
                                     return WorkingFile::NameTry::Done;
                                 return errno == EEXIST ? WorkingFile::NameTry::Taken : WorkingFile::NameTry::Failed;
                             },
                             road_name)
                             .isEmpty();
        } else {
            published = WorkingFile::publish(temp_output, destination, existing, &named);
        }
        if (!published) {
            // Saved at once, because the logging below may change errno before it is compared.
            const int why = errno;
            log(QStringLiteral("[ERROR] KWStream Remux :: could not rename ") + temp_output + QStringLiteral(" to ")
                + destination);
            if (why == EEXIST)
                return kNameTaken;
            return WorkingFile::is_out_of_space(why) ? kDiskFull : kWriteFailed;
        }
        destination = named;
    }
    // The result is already in place, so an input that cannot be removed is logged and the call
    // still returns 0.
    if (!input.contains(QLatin1String("://")) && !QFile::remove(input))
        log(QStringLiteral("[WARN] KWStream Remux :: could not remove ") + input);
    return 0;
}
