#pragma once

// The shown part of a grab as packed BGRA bytes: what a canvas is handed, and
// what the tests compare a window's pixels with.

#include <QByteArray>
#include <QImage>

namespace ostrel::test {

inline QByteArray bgra_of(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 4);
    return out;
}

} // namespace ostrel::test
