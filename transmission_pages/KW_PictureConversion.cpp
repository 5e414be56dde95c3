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

QString KW_PictureConversion::convert_jpeg(const QString &path, const QString &profile, const QString &work_folder)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: file ") + path);
    QSize size = target_size(profile);
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: dest size ") + QString::number(size.width())
        + QLatin1Char('x') + QString::number(size.height()));
    // Fitted upright: a portrait phone photo is fitted as the portrait it
    // shows, not as the landscape it is stored as.
    const QImage picture = KW_RecordImport::upright_picture(path);
    if (picture.isNull()) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: could not read ") + path);
        return QString();
    }
    if (size.width() == -1)
        size.setWidth(picture.width());
    if (size.height() == -1)
        size.setHeight(picture.height());
    const QImage scaled = picture.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (!QDir().mkpath(work_folder))
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to create dir ") + work_folder);
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString output = QDir(work_folder).filePath((dot < 0 ? name : name.left(dot)) + QLatin1Char('_')
                                                     + QString::number(scaled.width()) + QLatin1Char('x')
                                                     + QString::number(scaled.height()) + QStringLiteral(".jpeg"));
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: output ") + output);
    if (scaled.isNull() || !scaled.save(output, "JPEG")) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_jpeg :: failed to register temporary file ") + output);
        return QString();
    }
    return output;
}
