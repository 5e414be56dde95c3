#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Picture memory for one decoder. A buffered stream keeps seconds of decoded
// pictures alive, so the decoder's pool grows to a hundred or more full-size
// pictures. FFmpeg's own pool zero-fills every new buffer and takes each from
// the C heap on its own; here they are carved from large anonymous mappings
// that ask the kernel for huge pages. The kernel hands out zeroed pages, so
// no picture shows memory of another part of the program, and a picture
// buffer costs a few page faults instead of hundreds. Buffers return to the
// pool when the last picture referring to them goes, and are reused; a pool
// that keeps far more idle than its stream has used for a while (its queue
// grew for a burst, then went back to its buffer) is replaced, and the old
// one's memory goes with its last pictures.
//
// attach() installs the pool on a codec context before it is opened; the
// context's opaque pointer then belongs to the pool. detach() releases it
// after the context is freed: buffers still held elsewhere stay valid until
// their holders let go.
class DecoderPicturePool
{
public:
    // name: the stream's, in the pool's log lines.
    static void attach(AVCodecContext *context, const std::string &name = std::string());
    static void detach(AVCodecContext *context);

    // The layout of one picture in one buffer, as FFmpeg's decoders need it:
    // dimensions padded for the codec, lines aligned, each plane padded.
    struct Layout
    {
        int format = -1;
        int width = 0;
        int height = 0;
        int linesize[4] = {0, 0, 0, 0};
        size_t offset[4] = {0, 0, 0, 0};
        size_t size = 0; // whole buffer
        bool operator==(const Layout &o) const;
    };
    // False for formats this pool leaves to FFmpeg (hardware, palettes).
    static bool layout_for(AVCodecContext *context, int format, int width, int height, Layout *layout);

    // Bytes of picture memory mapped by every pool, and mappings made; for
    // benchmarks and tests.
    static int64_t mapped_bytes();
    static int64_t mappings();
    // Off: contexts attached afterwards keep FFmpeg's own buffers (for
    // comparing the two in a benchmark).
    static void set_enabled(bool enabled);

private:
    static int get_buffer2(AVCodecContext *context, AVFrame *frame, int flags);
};
