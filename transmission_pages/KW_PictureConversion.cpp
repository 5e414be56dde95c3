#include "transmission_pages/KW_PictureConversion.h"

#include "app/Log.h"
#include "transmission/KW_RecordImport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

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
                                           QString *failure)
{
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
    if (!QDir().mkpath(work_folder))
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to create dir ") + work_folder);
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString output = QDir(work_folder).filePath((dot < 0 ? name : name.left(dot)) + QLatin1Char('_')
                                                     + QString::number(scaled.width()) + QLatin1Char('x')
                                                     + QString::number(scaled.height()) + QStringLiteral(".jpeg"));
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: output ") + output);
    if (!scaled.save(output, "JPEG")) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to register temporary file ") + output);
        if (failure)
            *failure = QStringLiteral("copie de travail impossible à écrire (disque plein ?)");
        return QString();
    }
    return output;
}
