#include "transmission/UprightJpeg.h"

#include "app/Log.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

struct EncoderError
{
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void encoder_failed(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    log(QStringLiteral("[ERROR] UprightJpeg :: encode :: ") + QString::fromLatin1(text));
    std::longjmp(reinterpret_cast<EncoderError *>(info->err)->back, 1);
}

// Where the stored pixel of the upright picture's (x, y) lies, the way Qt
// turns a picture it reads: mirrored and flipped first, then a quarter turn
// clockwise.
struct Mapping
{
    int width = 0;  // the stored picture's
    int height = 0;
    bool mirror = false;
    bool flip = false;
    bool quarter = false;

    void source(int x, int y, int *sx, int *sy) const
    {
        int mx = x;
        int my = y;
        if (quarter) {
            mx = y;
            my = height - 1 - x;
        }
        *sx = mirror ? width - 1 - mx : mx;
        *sy = flip ? height - 1 - my : my;
    }
};

} // namespace

QByteArray UprightJpeg::encode(QImage stored, QImageIOHandler::Transformations turn, int quality)
{
    if (stored.isNull())
        return QByteArray();
    if (stored.format() != QImage::Format_RGB32 && stored.format() != QImage::Format_ARGB32)
        stored.convertTo(QImage::Format_RGB32);
    if (stored.isNull())
        return QByteArray();
    Mapping map;
    map.width = stored.width();
    map.height = stored.height();
    map.mirror = turn & QImageIOHandler::TransformationMirror;
    map.flip = turn & QImageIOHandler::TransformationFlip;
    map.quarter = turn & QImageIOHandler::TransformationRotate90;
    const int out_width = map.quarter ? map.height : map.width;
    const int out_height = map.quarter ? map.width : map.height;
    // Rows go to the encoder a band at a time; with a quarter turn a band
    // reads a short run of each stored row, in the order they lie.
    constexpr int kBand = 16;
    std::vector<JSAMPLE> band(std::size_t(out_width) * 3 * kBand);
    JSAMPROW rows[kBand];
    for (int i = 0; i < kBand; ++i)
        rows[i] = band.data() + std::size_t(out_width) * 3 * i;

    // What the encoder changes lives behind a pointer set before the setjmp
    // and never changed after it: a local changed in between would hold no
    // defined value after the jump back (the output buffer freed or not).
    struct Encoding
    {
        jpeg_compress_struct info = {};
        EncoderError error = {};
        unsigned char *output = nullptr;
        unsigned long output_size = 0;
    };
    const std::unique_ptr<Encoding> encoding = std::make_unique<Encoding>();
    encoding->info.err = jpeg_std_error(&encoding->error.manager);
    encoding->error.manager.error_exit = encoder_failed;
    if (setjmp(encoding->error.back)) {
        jpeg_destroy_compress(&encoding->info);
        std::free(encoding->output);
        return QByteArray();
    }
    jpeg_compress_struct &info = encoding->info;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &encoding->output, &encoding->output_size);
    info.image_width = JDIMENSION(out_width);
    info.image_height = JDIMENSION(out_height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (int(info.next_scanline) < out_height) {
        const int first = int(info.next_scanline);
        const int count = qMin(kBand, out_height - first);
        for (int x = 0; x < out_width; ++x) {
            for (int b = 0; b < count; ++b) {
                int sx = 0;
                int sy = 0;
                map.source(x, first + b, &sx, &sy);
                const QRgb pixel = reinterpret_cast<const QRgb *>(stored.constScanLine(sy))[sx];
                JSAMPLE *to = rows[b] + std::size_t(x) * 3;
                to[0] = JSAMPLE(qRed(pixel));
                to[1] = JSAMPLE(qGreen(pixel));
                to[2] = JSAMPLE(qBlue(pixel));
            }
        }
        jpeg_write_scanlines(&info, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray jpeg(reinterpret_cast<const char *>(encoding->output), qsizetype(encoding->output_size));
    std::free(encoding->output);
    return jpeg;
}
