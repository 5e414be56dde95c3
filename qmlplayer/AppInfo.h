#pragma once

#include <QObject>
#include <QString>

// Where the program lies, for the QML player's start-up folder choice.
// Every property is computed again at each read.
class AppInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appDir READ appDir CONSTANT)
    Q_PROPERTY(QString workingDir READ workingDir CONSTANT)
    Q_PROPERTY(QString parentAppDir READ parentAppDir CONSTANT)
    Q_PROPERTY(QString parentOstrelDir READ parentOstrelDir CONSTANT)
public:
    explicit AppInfo(QObject *parent = nullptr);

    QString appDir() const;
    QString workingDir() const;
    // The folder above the program's, or above "bin" when the program lies in one.
    QString parentAppDir() const;
    // The recording set that holds the program (the AppImage file first when
    // running from one); empty when no ancestor folder is a recording set.
    QString parentOstrelDir() const;

    static QString parentFolderOf(const QString &programDir);
    static QString recordingSetOf(const QString &programDir, const QString &appImage);
    // The nearest folder at or above `path` named as a recording set; empty when none.
    static QString findOstrelAncestor(const QString &path);
};
