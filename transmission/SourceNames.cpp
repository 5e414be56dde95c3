/*
 * Reads what a path says as plain text, without touching the disk. file_name first cuts off the
 * folders; the extension, the bare name and the date are then taken from what is left. The picture
 * tests compare a lower-cased extension, while time_in_name splits the bare name at its
 * underscores.
 */
#include "transmission/SourceNames.h"

namespace SourceNames {

namespace {

QString file_name(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString own_extension(const QString &path)
{
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts a hidden name, not an extension: ".jpg" gives none, "a.b.JPG"
    // gives "jpg".
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

const QStringList &picture_extensions()
{
    static const QStringList extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tiff"),
                                           QStringLiteral("tif"), QStringLiteral("png")};
    return extensions;
}

QStringList picture_filters()
{
    QStringList filters;
    for (const QString &extension : picture_extensions())
        filters << QStringLiteral("*.") + extension;
    return filters;
}

bool is_picture(const QString &path)
{
    return picture_extensions().contains(own_extension(path));
}

bool is_tiff(const QString &path)
{
    const QString extension = own_extension(path);
    return extension == QLatin1String("tif") || extension == QLatin1String("tiff");
}

QString base_name(const QString &path)
{
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

QDateTime time_in_name(const QString &path)
{
    const QStringList parts = base_name(path).split(QLatin1Char('_'));
    // A fourteen-digit part wins, the last one that reads.
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        const QDateTime whole = QDateTime::fromString(parts.at(i), QStringLiteral("yyyyMMddHHmmss"));
        if (whole.isValid())
            return whole;
    }
    if (parts.size() < 3)
        return QDateTime();
    // The day and the time follow the prefix; with four parts a camera
    // and an alarm come first.
    const QString day = parts.size() == 4 ? parts.at(2) : parts.at(1);
    // "VID_20240315_100537.mp4" gives "20240315" and "100537"; the milliseconds added make
    // "100537000", which the one format below reads. A time already longer than six digits is left
    // as it is.
    QString time = parts.size() == 4 ? parts.at(3) : parts.at(2);
    if (time.size() <= 6)
        time += QStringLiteral("000");
    return QDateTime::fromString(day + time, QStringLiteral("yyyyMMddHHmmsszzz"));
}

} // namespace SourceNames
