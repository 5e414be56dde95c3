/*
 * Picks a sidebar row's icon whenever its style is prepared, by comparing the path FolderSidebar
 * finds for it with homePath.
 */
#include "qmlplayer/HomeSidebarDelegate.h"

#include "qmlplayer/FolderSidebar.h"

HomeSidebarDelegate::HomeSidebarDelegate(QObject *parent, const QString &homePath, const QIcon &homeIcon,
                                         const QIcon &folderIcon)
    : QStyledItemDelegate(parent), homePath(homePath), homeIcon(homeIcon), folderIcon(folderIcon)
{
}

void HomeSidebarDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base call goes first: it fills in the row's own icon, tested for null below.
    QStyledItemDelegate::initStyleOption(option, index);
    const QString path = FolderSidebar::rowPath(index);
    if (!path.isEmpty() && FolderSidebar::samePath(path, homePath))
        option->icon = homeIcon;
    else if (option->icon.isNull())
        option->icon = folderIcon;
}
