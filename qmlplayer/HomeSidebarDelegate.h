#pragma once

#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

// The sidebar of the program's folder pickers: the home folder's row gets the
// home icon, every other row without an icon the folder icon, so drives read
// as folders.
class HomeSidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    HomeSidebarDelegate(QObject *parent, const QString &homePath, const QIcon &homeIcon, const QIcon &folderIcon);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QString homePath;
    QIcon homeIcon;
    QIcon folderIcon;
};
