#include "canvas/PictureStretcher.h"

extern "C" {
#include <libswscale/swscale.h>
}

PictureStretcher::PictureStretcher() = default;
PictureStretcher::~PictureStretcher() = default;

void PictureStretcher::ContextFree::operator()(SwsContext *context) const { sws_freeContext(context); }

const QImage &PictureStretcher::stretch(const QImage &picture, const QSize &size)
{
    const QImage::Format format = picture.format();
    if (picture.isNull() || size.isEmpty()
        || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)) {
        m_picture = QImage();
        return m_picture;
    }
    // Bilinear, as Qt's smooth scaling grows a picture. The same converter
    // while the sizes stay. Its colours at full width: by default the scaler
    // halves them across, which blurs every colour edge and, shrunk to an
    // odd width, darkens the last column even of one flat colour (a blue
    // 33x17 picture at 11x3 ends in 238, not 255).
    SwsContext *context = sws_getCachedContext(m_context.release(), picture.width(), picture.height(),
                                               AV_PIX_FMT_BGRA, size.width(), size.height(), AV_PIX_FMT_BGRA,
                                               SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                               nullptr, nullptr);
    m_context.reset(context);
    if (m_picture.size() != size || m_picture.format() != format)
        m_picture = QImage(size, format);
    if (!context || m_picture.isNull()) {
        m_picture = QImage();
        return m_picture;
    }
    const uint8_t *source[4] = {picture.constBits(), nullptr, nullptr, nullptr};
    const int source_lines[4] = {int(picture.bytesPerLine()), 0, 0, 0};
    // bits() detaches first should anything still share the kept picture.
    uint8_t *target[4] = {m_picture.bits(), nullptr, nullptr, nullptr};
    const int target_lines[4] = {int(m_picture.bytesPerLine()), 0, 0, 0};
    if (sws_scale(context, source, source_lines, 0, picture.height(), target, target_lines) < 1)
        m_picture = QImage();
    return m_picture;
}

void PictureStretcher::clear()
{
    m_picture = QImage();
    m_context.reset();
}
