#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QFileDialog;
class QFileSystemWatcher;
class QModelIndex;

// The sidebar of the program's folder pickers (non-native QFileDialog): the
// home folder, then every drive mounted under the usual removable roots,
// followed live while the picker is open, with the home row decorated.
// Lives as a child of its picker.
class FolderSidebar : public QObject
{
    Q_OBJECT
public:
    explicit FolderSidebar(QFileDialog *picker);

    // "/run/media/$USER", "/media/$USER", "/media", "/mnt": those that exist.
    static QStringList removableRoots();
    // The home folder, then the drives under the roots, each once.
    static QList<QUrl> urls();
    // Home icon on the home row (HomeSidebarDelegate); false when the
    // picker's sidebar view could not be told apart.
    bool decorate();
    QStringList watchedFolders() const;

    // The folder a sidebar row stands for.
    static QString rowPath(const QModelIndex &index);
    // Same folder once made absolute and clean, whatever the case.
    static bool samePath(const QString &a, const QString &b);

public slots:
    void refresh();

private:
    void watch();

    QFileDialog *picker;
    QFileSystemWatcher *watcher = nullptr;
};
