#pragma once

#include <QFileDialog>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

class FolderSidebar;

// The recording-folder picker: Qt's own directory dialog that accepts only
// folders named as a recording set ("ostrel_" and four groups of four
// hexadecimal digits), with the home folder and the mounted volumes in its
// sidebar, followed live while the dialog is open.
class KWFolderDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit KWFolderDialog(QWidget *parent = nullptr);

    // Runs a picker modally; the chosen folder, or an empty text when cancelled.
    Q_INVOKABLE static QString selectFolderFromDialog(QWidget *parent = nullptr);

    bool isRecordingSetName(const QString &path) const;
    // The existing mount points under which volumes are listed.
    static QStringList mountRoots();
    // What the mount watcher follows (for the tests).
    QStringList watchedFolders() const;

    // Every way to accept (the Open button, Enter in the name field, a
    // double-click) ends here: a folder that is no recording set gets the
    // warning and the dialog stays.
    void accept() override;

public slots:
    void validateAndAccept();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRegularExpression folderPattern;
    FolderSidebar *sidebar = nullptr;
};
