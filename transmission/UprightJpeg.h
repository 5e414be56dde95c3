#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

// A picture as it was stored, encoded as JPEG the way it is to be shown
// (the Exif turn and mirror applied), a band of rows at a time: the upright
// picture is never made whole beside the stored one, so a 200 MP photo sent
// at its own size costs its decoded pixels once, not twice.
class UprightJpeg
{
public:
    // `stored` turned by `turn` (Qt's reading of the Exif orientation) and
    // encoded at `quality`; empty when the encoder fails (no memory).
    static QByteArray encode(QImage stored, QImageIOHandler::Transformations turn, int quality = 75);
};
