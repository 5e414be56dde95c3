#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;

// Lets the user pick files and folders on one removable or mounted drive:
// a selector of the drives under the user's media folders, a tree of the
// chosen drive, and "Sélectionner". On acceptance it gives the selected
// paths and the files they stand for (selected files of the wanted kinds,
// and the wanted files anywhere under selected folders).
class UsbExplorerDialog : public QDialog
{
    Q_OBJECT
public:
    // nameFilters: the wanted kinds, compared as suffixes ("mp4") for
    // selected files and as wildcard patterns ("*.mp4") for folders' walks.
    // usbOnly: search only the user's media folders (not /mnt).
    UsbExplorerDialog(const QStringList &nameFilters, bool usbOnly, QWidget *parent = nullptr);

    QStringList selectedPaths() const { return selection; }
    QStringList selectedFiles() const { return expandedFiles; }

    QStringList drive_list() const { return drives; }
    QString current_root() const { return currentRoot; }
    QTreeView *tree() const { return treeView; }
    QComboBox *drive_selector() const { return driveCombo; }

    // The mount folders searched, in order, for a user name.
    static QStringList mount_folders(const QString &user, bool usbOnly);
    // The user whose media folders are searched: USER, else the password
    // database's entry of the real user.
    static QString user_name();
    // Looks the mount folders up under this folder instead of "/" (tests
    // cannot create /media or /run/media). Empty: the real root.
    static void set_mount_prefix(const QString &prefix);

public slots:
    void onDriveChanged(int index);
    void onAcceptSelection();

private:
    void refreshDrives();
    QStringList expandSelection(const QStringList &paths) const;

    QFileSystemModel *model = nullptr;
    QTreeView *treeView = nullptr;
    QComboBox *driveCombo = nullptr;
    QPushButton *selectButton = nullptr;
    QStringList drives;
    QString currentRoot;
    QStringList selection;
    QStringList expandedFiles;
    QStringList nameFilters;
    bool usbOnly = false;
};
