#include "qmlplayer/FolderSidebar.h"

#include "qmlplayer/HomeSidebarDelegate.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QListView>
#include <QStyle>

namespace {

QStringList candidates()
{
    const QString user = qEnvironmentVariable("USER");
    return {QStringLiteral("/run/media/%1").arg(user), QStringLiteral("/media/%1").arg(user),
            QStringLiteral("/media"), QStringLiteral("/mnt")};
}

void appendIfExists(QList<QUrl> &list, const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Equal clean absolute paths give equal URLs: "/media" reached through
    // two roots is listed once.
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (!list.contains(url))
        list << url;
}

} // namespace

FolderSidebar::FolderSidebar(QFileDialog *picker) : QObject(picker), picker(picker)
{
    refresh();
    watch();
}

QStringList FolderSidebar::removableRoots()
{
    QStringList roots;
    for (const QString &root : candidates())
        if (QFileInfo(root).isDir())
            roots << root;
    return roots;
}

QList<QUrl> FolderSidebar::urls()
{
    QList<QUrl> list;
    appendIfExists(list, QDir::homePath());
    for (const QString &root : removableRoots()) {
        const QFileInfoList drives = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &drive : drives)
            if (!drive.fileName().startsWith(QLatin1Char('.')))
                appendIfExists(list, drive.absoluteFilePath());
    }
    return list;
}

void FolderSidebar::refresh()
{
    picker->setSidebarUrls(urls());
}

void FolderSidebar::watch()
{
    if (!watcher) {
        watcher = new QFileSystemWatcher(this);
        // A watched folder that goes (the last drive of a user unmounted
        // takes /run/media/<user> with it) is dropped by the watcher: every
        // change watches the roots again, and the folder above a missing
        // one, so that it is seen when it comes back.
        connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            refresh();
            watch();
        });
    }
    const QStringList watched = watcher->directories();
    if (!watched.isEmpty())
        watcher->removePaths(watched);

    QStringList paths = removableRoots();
    for (const QString &candidate : candidates()) {
        if (QFileInfo(candidate).isDir())
            continue;
        const QString above = QFileInfo(QDir::cleanPath(candidate)).absolutePath();
        if (above != QLatin1String("/") && QFileInfo(above).isDir() && !paths.contains(above))
            paths << above;
    }
    if (!paths.isEmpty())
        watcher->addPaths(paths);
}

QStringList FolderSidebar::watchedFolders() const
{
    return watcher ? watcher->directories() : QStringList();
}

QString FolderSidebar::rowPath(const QModelIndex &index)
{
    // Qt's sidebar keeps the row's URL one role above UserRole and shows the
    // folder's name, with its path as the tooltip.
    for (const int role : {int(Qt::UserRole), int(Qt::UserRole) + 1}) {
        const QVariant data = index.data(role);
        if (data.canConvert<QUrl>()) {
            const QString path = data.toUrl().toLocalFile();
            if (!path.isEmpty())
                return path;
        }
    }
    const QString tip = index.data(Qt::ToolTipRole).toString();
    return tip.isEmpty() ? index.data(Qt::DisplayRole).toString() : tip;
}

bool FolderSidebar::samePath(const QString &a, const QString &b)
{
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
               .compare(QDir::cleanPath(QFileInfo(b).absoluteFilePath()), Qt::CaseInsensitive)
           == 0;
}

bool FolderSidebar::decorate()
{
    const QString home = QDir::homePath();
    const int urlCount = picker->sidebarUrls().size();
    const QList<QListView *> lists = picker->findChildren<QListView *>();
    for (QListView *view : lists) {
        QAbstractItemModel *model = view->model();
        // The file list is the picker's "listView"; the sidebar holds one row per URL.
        if (!model || view->objectName() == QLatin1String("listView") || model->rowCount() != urlCount)
            continue;
        bool hasHome = false;
        for (int row = 0; row < model->rowCount() && !hasHome; ++row) {
            const QString path = rowPath(model->index(row, 0));
            hasHome = !path.isEmpty() && samePath(path, home);
        }
        if (!hasHome)
            continue;
        QStyle *style = QApplication::style();
        view->setIconSize(QSize(18, 18));
        view->setUniformItemSizes(true);
        view->setItemDelegate(new HomeSidebarDelegate(view, QFileInfo(home).absoluteFilePath(),
                                                      style->standardIcon(QStyle::SP_DirHomeIcon),
                                                      style->standardIcon(QStyle::SP_DirIcon)));
        return true;
    }
    return false;
}
