#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Whether a JPEG holds its whole picture: decoded to its last row (at an
// eighth of its size, which reads every byte of its data at a fraction of
// the cost). A copy cut short (a card taken out mid-copy) still opens and
// reads, its missing rows made grey by the decoder: only a decode to the
// end tells it, before the file goes to a server as it stands.
class WholeJpeg
{
public:
    // Empty when whole; else why not, in French, for the user's row. A file
    // whose rows are all there but whose end marker is missing is whole;
    // `end_missing` says so.
    static QString damage(const QByteArray &jpeg, bool *end_missing = nullptr);
    // The bytes to send: the JPEG as it stands, its end marker put back when
    // it lacked it, so that it decodes whole at the server; empty, with the
    // reason in `damage_text`, when rows are missing.
    static QByteArray whole(const QByteArray &jpeg, QString *damage_text = nullptr);
    // The picture decoded as stored (Format_RGB32), told whole by the same
    // decode: the check and the picture in one read. Null with the reason in
    // `damage_text` when rows are missing; null with none when this decode
    // does not take it (no end marker, a colour space other than YCbCr or
    // RGB): the caller checks and decodes it the other way.
    static QImage decode(const QByteArray &jpeg, QString *damage_text = nullptr);
};
