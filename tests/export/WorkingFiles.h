#pragma once

// The hidden working files an export writes beside its output before the
// output takes its name, for the export suites to look for.

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// The hidden working files beside `out` (".<name>*.part"), by path.
inline QStringList working_files(const QString &out)
{
    const QFileInfo info(out);
    QStringList paths;
    for (const QString &name : QDir(info.path()).entryList({QStringLiteral(".") + info.fileName() + QStringLiteral("*.part")},
                                                          QDir::Files | QDir::Hidden))
        paths.append(info.path() + QLatin1Char('/') + name);
    return paths;
}
