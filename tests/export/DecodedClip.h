/*
 * Opens a video file, decodes its best video stream from start to end and keeps all the pictures
 * in memory. The work happens in the constructor: a step that fails sets error and returns early,
 * so frames stays empty, and that emptiness is what ok() tests. The size and format are those of
 * the last picture decoded.
 */
#pragma once

// Decodes an ffmpeg-made clip into pictures for the encoder tests: what the
// export threads get from their readers.
//
//   DecodedClip clip(MediaFixtures::instance().video(recipe));
//   QVERIFY2(clip.ok(), qPrintable(clip.error));
//   encoder.encode_frame(clip.frames[i].get(), clip.width, clip.height, ...);

#include "export/FfmpegHandles.h"

#include <QString>

#include <vector>

struct DecodedClip
{
    explicit DecodedClip(const QString &file)
    {
        AVFormatContext *in = nullptr;
        if (avformat_open_input(&in, file.toLocal8Bit().constData(), nullptr, nullptr) < 0) {
            error = QStringLiteral("cannot open ") + file;
            return;
        }
        // Takes ownership at once, so the early returns below need no cleanup of their own. A
        // failed open has already freed its context.
        ffmpeg_handles::InputPtr input(in);
        if (avformat_find_stream_info(in, nullptr) < 0) {
            error = QStringLiteral("no stream information");
            return;
        }
        const int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            error = QStringLiteral("no video stream");
            return;
        }
        const AVCodec *codec = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
        ffmpeg_handles::CodecContextPtr context(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(context.get(), in->streams[index]->codecpar);
        if (avcodec_open2(context.get(), codec, nullptr) < 0) {
            error = QStringLiteral("decoder does not open");
            return;
        }
        ffmpeg_handles::PacketPtr packet(av_packet_alloc());
        // One packet can give no picture or several, so this loops until the decoder returns a
        // negative code, be it "needs more input" or "ended". Each pass allocates a new frame
        // because the last one was moved into the list.
        auto receive = [&] {
            for (;;) {
                ffmpeg_handles::FramePtr frame(av_frame_alloc());
                if (avcodec_receive_frame(context.get(), frame.get()) < 0)
                    return;
                width = frame->width;
                height = frame->height;
                format = frame->format;
                frames.push_back(std::move(frame));
            }
        };
        while (av_read_frame(in, packet.get()) >= 0) {
            if (packet->stream_index == index)
                avcodec_send_packet(context.get(), packet.get());
            av_packet_unref(packet.get());
            receive();
        }
        // A null packet tells the decoder that the input has ended. Pictures it held back for
        // reordering come out now; without this the clip would lack its last ones.
        avcodec_send_packet(context.get(), nullptr);
        receive();
        if (frames.empty())
            error = QStringLiteral("no picture decoded");
    }

    bool ok() const { return !frames.empty(); }

    std::vector<ffmpeg_handles::FramePtr> frames;
    int width = 0;
    int height = 0;
    int format = -1;
    QString error;
};
