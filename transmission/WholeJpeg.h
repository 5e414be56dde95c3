#pragma once

#include <QByteArray>
#include <QString>

// Whether a JPEG holds its whole picture: decoded to its last row (at an
// eighth of its size, which reads every byte of its data at a fraction of
// the cost). A copy cut short (a card taken out mid-copy) still opens and
// reads, its missing rows made grey by the decoder: only a decode to the
// end tells it, before the file goes to a server as it stands.
class WholeJpeg
{
public:
    // Empty when whole; else why not, in French, for the user's row.
    static QString damage(const QByteArray &jpeg);
};
