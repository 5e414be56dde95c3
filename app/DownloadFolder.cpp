/*
 * Looks the folders up again at each call, so one created or removed meanwhile changes the next
 * answer.
 */
#include "app/DownloadFolder.h"

#include <QDir>

QString DownloadFolder::path()
{
    const QString home = QDir::homePath();
    if (QDir(home + QStringLiteral("/Downloads/")).exists())
        return home + QStringLiteral("/Downloads/");
    if (QDir(home + QStringLiteral("/Téléchargements/")).exists())
        return home + QStringLiteral("/Téléchargements/");
    return home + QStringLiteral("/");
}
