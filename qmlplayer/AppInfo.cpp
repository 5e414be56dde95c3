/*
 * Works out folders from the program's location. The getters pass the running program's folder,
 * and the APPIMAGE variable where it matters, to static functions that depend only on their
 * arguments and the file system. The recording set is found by climbing from a path until a folder
 * name matches.
 */
#include "qmlplayer/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

AppInfo::AppInfo(QObject *parent)
    : QObject(parent)
{
}

QString AppInfo::appDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString AppInfo::workingDir() const
{
    return QDir::currentPath();
}

QString AppInfo::parentAppDir() const
{
    return parentFolderOf(appDir());
}

// Both /opt/kw/bin and /opt/kw give /opt.
QString AppInfo::parentFolderOf(const QString &programDir)
{
    // Path text only: the folders need not exist.
    QString dir = QDir::cleanPath(QDir(programDir).absolutePath());
    if (QFileInfo(dir).fileName() == QLatin1String("bin"))
        dir = QFileInfo(dir).path();
    return QFileInfo(dir).path();
}

QString AppInfo::parentOstrelDir() const
{
    return recordingSetOf(appDir(), qEnvironmentVariable("APPIMAGE"));
}

QString AppInfo::recordingSetOf(const QString &programDir, const QString &appImage)
{
    // An AppImage runs from a temporary mount, whose parents do not lead to the folder holding the
    // image file.
    if (!appImage.isEmpty()) {
        const QString found = findOstrelAncestor(appImage);
        if (!found.isEmpty())
            return found;
    }
    return findOstrelAncestor(programDir);
}

QString AppInfo::findOstrelAncestor(const QString &path)
{
    static const QRegularExpression name(QStringLiteral("^(?:ostrel)_[0-9a-f]{4}(?:-[0-9a-f]{4}){3}$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (path.isEmpty())
        return QString();
    const QFileInfo start(path);
    // A file, or a path that does not exist, starts the search at its parent folder.
    QString dir = QDir::cleanPath(start.isDir() ? start.absoluteFilePath() : start.absolutePath());
    while (true) {
        if (name.match(QFileInfo(dir).fileName()).hasMatch())
            return dir;
        // The parent of "/" is "/" itself: the top ends the search.
        const QString up = QFileInfo(dir).path();
        if (up == dir || up.isEmpty())
            return QString();
        dir = up;
    }
}
