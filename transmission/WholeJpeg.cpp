#include "transmission/WholeJpeg.h"

#include "app/Log.h"

#include <csetjmp>
#include <cstdio>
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

} // namespace

QString WholeJpeg::damage(const QByteArray &jpeg)
{
    jpeg_decompress_struct info = {};
    CheckError error = {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = check_failed;
    error.manager.emit_message = check_message;
    std::vector<JSAMPLE> row;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return QStringLiteral("image endommagée (données JPEG illisibles)");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    row.resize(std::size_t(info.output_width) * std::size_t(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height && !error.cut)
        jpeg_read_scanlines(&info, rows, 1);
    if (!error.cut)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (error.cut) {
        log("[ERROR] WholeJpeg :: damage :: the picture's data ends before its last row");
        return QStringLiteral("image endommagée (fichier JPEG incomplet)");
    }
    return QString();
}
