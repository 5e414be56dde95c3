#include "transmission_pages/KW_PictureConversion.h"

#include "app/Log.h"
#include "app/WriteFailure.h"
#include "export/WorkingFile.h"
#include "transmission/KW_RecordImport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cerrno>
#include <cstring>

namespace {

// The encoded copy under its name, written beside it first: a disk that
// fills up mid-write leaves no cut copy under the name (the uploader would
// send it as the picture), and its room is given back at once. errno tells
// why when false.
bool write_copy(const QByteArray &jpeg, const QString &output)
{
    const QString working = WorkingFile::create_beside(output);
    if (working.isEmpty())
        return false;
    QFile file(working);
    // Unbuffered: a write cut short shows in its count, with its errno.
    errno = 0;
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(jpeg) == jpeg.size();
    int why = errno;
    file.close();
    if (written) {
        written = WorkingFile::publish(working, output, WorkingFile::Existing::Replace);
        why = errno;
    } else {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: cannot write ") + working
            + QStringLiteral(" :: ") + QString::fromLocal8Bit(std::strerror(why)));
    }
    if (!written)
        QFile::remove(working);
    errno = why;
    return written;
}

} // namespace

QSize KW_PictureConversion::target_size(const QString &profile)
{
    int width = -1;
    int height = -1;
    if (profile.contains(QLatin1Char('(')) && profile.contains(QLatin1Char(')'))) {
        const QStringList halves = QString(profile).remove(QLatin1Char(')')).split(QLatin1Char('('));
        const QString size = halves.value(1);
        if (size.contains(QLatin1Char('x'))) {
            const QStringList pieces = size.split(QLatin1Char('x'));
            auto read = [](const QString &piece) { return piece.isEmpty() ? -1 : piece.toInt(); };
            width = read(pieces.value(0));
            height = read(pieces.value(1));
        }
    }
    return QSize(width, height);
}

QString KW_PictureConversion::convert_jpeg(const QString &path, const QString &profile, const QString &work_folder,
                                           QString *failure, bool *not_written)
{
    if (not_written)
        *not_written = false;
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: file ") + path);
    const QSize size = target_size(profile);
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: dest size ") + QString::number(size.width())
        + QLatin1Char('x') + QString::number(size.height()));
    // Fitted upright: a portrait phone photo is fitted as the portrait it
    // shows, not as the landscape it is stored as; decoded at the size sent.
    QString reason;
    const QImage scaled = KW_RecordImport::upright_picture(path, size, &reason);
    if (scaled.isNull()) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: could not read ") + path
            + QStringLiteral(" :: ") + reason);
        if (failure)
            *failure = reason;
        return QString();
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG")) {
            log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: could not encode ") + path);
            if (failure)
                *failure = QStringLiteral("image illisible");
            return QString();
        }
    }
    if (!QDir().mkpath(work_folder))
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to create dir ") + work_folder);
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString output = QDir(work_folder).filePath((dot < 0 ? name : name.left(dot)) + QLatin1Char('_')
                                                     + QString::number(scaled.width()) + QLatin1Char('x')
                                                     + QString::number(scaled.height()) + QStringLiteral(".jpeg"));
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: output ") + output);
    if (!write_copy(jpeg, output)) {
        const int why = errno;
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to register temporary file ") + output);
        if (failure)
            *failure = QStringLiteral("copie de travail impossible à écrire : ") + WriteFailure::reason(why);
        if (not_written)
            *not_written = true;
        return QString();
    }
    return output;
}
