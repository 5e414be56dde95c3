#include "transmission/WholeJpeg.h"

#include "app/Log.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct CheckError
{
    jpeg_error_mgr manager;
    std::jmp_buf back;
    // The data ended, or a marker came, before the last row: cut short.
    bool cut = false;
};

[[noreturn]] void check_failed(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    log(QStringLiteral("[ERROR] WholeJpeg :: damage :: ") + QString::fromLatin1(text));
    std::longjmp(reinterpret_cast<CheckError *>(info->err)->back, 1);
}

void check_message(j_common_ptr info, int level)
{
    // Warnings only (level -1); the decoder's traces say nothing of damage.
    // Extraneous bytes between markers, which some cameras write, are not.
    if (level != -1)
        return;
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        reinterpret_cast<CheckError *>(info->err)->cut = true;
}

const QByteArray kEnd = QByteArrayLiteral("\xFF\xD9");

QString log_damage(const QString &damaged)
{
    if (damaged.endsWith(QLatin1String("incomplet)")))
        log("[ERROR] WholeJpeg :: damage :: the picture's data ends before its last row");
    return damaged;
}

} // namespace

namespace {

// Everything the decode changes lives behind a pointer set before the
// setjmp and never changed after it: a local changed between the setjmp and
// the longjmp back to it would hold no defined value there.
struct Check
{
    jpeg_decompress_struct info = {};
    CheckError error = {};
    std::vector<JSAMPLE> row;  // the check's
    QImage image;              // a whole decode's
    bool created = false;

    Check()
    {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = check_failed;
        error.manager.emit_message = check_message;
    }
};

// Whether the data decodes to its last row: empty when it does, else why not.
// `progressive`: whether its header says it comes in successive scans.
QString decode_to_the_end(const unsigned char *data, std::size_t size, bool *progressive = nullptr)
{
    const std::unique_ptr<Check> check = std::make_unique<Check>();
    if (setjmp(check->error.back)) {
        if (check->created)
            jpeg_destroy_decompress(&check->info);
        return QStringLiteral("image endommagée (données JPEG illisibles)");
    }
    jpeg_create_decompress(&check->info);
    check->created = true;
    jpeg_decompress_struct &info = check->info;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (progressive)
        *progressive = jpeg_has_multiple_scans(&info);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    check->row.resize(std::size_t(info.output_width) * std::size_t(info.output_components));
    JSAMPROW rows[1] = {check->row.data()};
    while (info.output_scanline < info.output_height && !check->error.cut)
        jpeg_read_scanlines(&info, rows, 1);
    const bool cut = check->error.cut;
    if (!cut)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    check->created = false;
    if (cut)
        return QStringLiteral("image endommagée (fichier JPEG incomplet)");
    return QString();
}

} // namespace

QString WholeJpeg::damage(const QByteArray &jpeg, bool *end_missing)
{
    if (end_missing)
        *end_missing = false;
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    bool progressive = false;
    QString damaged = decode_to_the_end(data, std::size_t(jpeg.size()), &progressive);
    // A progressive file cut between its scans decodes every row, coarser:
    // only a sequential one is taken whole without its marker.
    if (damaged.isEmpty() || jpeg.endsWith(kEnd) || progressive)
        return log_damage(damaged);
    // No end marker: the decoder reads ahead of its last row, finds no more
    // data, and says the file ends early, though every row is there (many
    // cameras write such files, and every viewer shows them). With the
    // marker put back, it says so only of rows really missing.
    const QByteArray ended = jpeg + kEnd;
    damaged = decode_to_the_end(reinterpret_cast<const unsigned char *>(ended.constData()), std::size_t(ended.size()));
    if (damaged.isEmpty()) {
        log("[WARN] WholeJpeg :: damage :: every row is there but the end marker is missing: sent with it");
        if (end_missing)
            *end_missing = true;
    }
    return log_damage(damaged);
}

QByteArray WholeJpeg::whole(const QByteArray &jpeg, QString *damage_text)
{
    bool end_missing = false;
    const QString damaged = damage(jpeg, &end_missing);
    if (damage_text)
        *damage_text = damaged;
    if (!damaged.isEmpty())
        return QByteArray();
    return end_missing ? jpeg + kEnd : jpeg;
}

QImage WholeJpeg::decode(const QByteArray &jpeg, QString *damage_text)
{
    if (damage_text)
        damage_text->clear();
    // Without its end marker the read-ahead would take it for cut: that
    // case, and colour spaces only Qt's reader turns into RGB (grey, CMYK,
    // YCCK), are left to the caller's other road.
    if (!jpeg.endsWith(kEnd))
        return QImage();
    // Behind a pointer set before the setjmp, as the check's state.
    const std::unique_ptr<Check> decoding = std::make_unique<Check>();
    if (setjmp(decoding->error.back)) {
        if (decoding->created)
            jpeg_destroy_decompress(&decoding->info);
        if (damage_text)
            *damage_text = QStringLiteral("image endommagée (données JPEG illisibles)");
        return QImage();
    }
    jpeg_create_decompress(&decoding->info);
    decoding->created = true;
    jpeg_decompress_struct &info = decoding->info;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        decoding->created = false;
        return QImage();
    }
    // Straight into the layout of QImage::Format_RGB32, as Qt's reader
    // gives it: no second copy of a 200 MP picture to convert.
    info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_start_decompress(&info);
    decoding->image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    if (decoding->image.isNull()) {
        jpeg_destroy_decompress(&info);
        decoding->created = false;
        log("[ERROR] WholeJpeg :: decode :: no memory for the picture");
        return QImage();
    }
    while (info.output_scanline < info.output_height && !decoding->error.cut) {
        JSAMPROW row = decoding->image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    const bool cut = decoding->error.cut;
    if (!cut)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    decoding->created = false;
    if (cut) {
        const QString damaged = log_damage(QStringLiteral("image endommagée (fichier JPEG incomplet)"));
        if (damage_text)
            *damage_text = damaged;
        return QImage();
    }
    return std::move(decoding->image);
}
