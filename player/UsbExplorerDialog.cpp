/*
 * Finds the drives mounted under the media folders, shows the chosen one as a tree and turns the
 * user's selection into a list of files. The constructor fills drives first, then builds the
 * selector from that list, so a selector index is also an index into drives. onDriveChanged moves
 * the tree to another drive and records it in currentRoot, against which onAcceptSelection checks
 * the picked paths. The results are stored after the checks have passed, just before the dialog
 * closes as accepted.
 */
#include "player/UsbExplorerDialog.h"

#include "app/Log.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

// One string shared by all dialogs, created on first use, so it exists even if it is set during
// the start of the program. Returned by reference so that set_mount_prefix can write to it.
QString &mount_prefix()
{
    static QString prefix;
    return prefix;
}

// Blocks until the user closes the box, so the caller goes on after the message has been read.
void warn(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

// The real path with one separator after it, so that "/media/u/KEY2" is
// not taken for a place inside "/media/u/KEY". Empty when it is gone.
QString canonical_folder(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return QString();
    // The root folder already ends with a separator. Adding a second one would give "//", which is
    // not the start of a path such as "/mnt/", and everything on it would be refused.
    return real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/');
}

} // namespace

UsbExplorerDialog::UsbExplorerDialog(const QStringList &filters, bool usb_only, QWidget *parent)
    : QDialog(parent), nameFilters(filters), usbOnly(usb_only)
{
    model = new QFileSystemModel(this);
    setWindowTitle(QStringLiteral("Explorateur de disques"));
    resize(600, 400);
    // Must come before the selector is filled, which copies drives as it stands at that moment.
    refreshDrives();

    driveCombo = new QComboBox(this);
    driveCombo->addItems(drives);
    // Connected after addItems on purpose: filling an empty combo box selects its first entry and
    // emits currentIndexChanged, and onDriveChanged would then use treeView before it exists. The
    // first drive is opened by hand at the end of the constructor instead.
    connect(driveCombo, &QComboBox::currentIndexChanged, this, &UsbExplorerDialog::onDriveChanged);

    // The name filters are not given to the model, so the tree shows files of other kinds too;
    // they are sorted out in expandSelection.
    model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    treeView = new QTreeView(this);
    treeView->setModel(model);
    treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Columns 1 to 3 are the size, the type and the date; the name in column 0 stays.
    for (int column = 1; column <= 3; ++column)
        treeView->hideColumn(column);
    QPalette palette = treeView->palette();
    // Set for the three groups so that selected rows keep the same colours when the tree loses the
    // focus or is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, QColor(QStringLiteral("#0078D7")));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    treeView->setPalette(palette);
    treeView->setStyleSheet(QStringLiteral("QTreeView::item:selected { background: #0078D7; color: white; }"
                                           "QTreeView::item:hover { background: #CCE4F7; }"));

    selectButton = new QPushButton(QStringLiteral("Sélectionner"), this);
    // Goes to onAcceptSelection and not straight to accept(), so that an empty or invalid
    // selection leaves the dialog open for another try.
    connect(selectButton, &QPushButton::clicked, this, &UsbExplorerDialog::onAcceptSelection);
    auto *buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->addButton(selectButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(driveCombo);
    layout->addWidget(treeView);
    layout->addWidget(buttons);

    if (!drives.isEmpty())
        onDriveChanged(0);
}

// The prefix is put in front of the folder as it is: "/tmp/t" turns "/media/u" into
// "/tmp/t/media/u". The drives are looked up while a dialog is being constructed, so set it before
// that.
void UsbExplorerDialog::set_mount_prefix(const QString &prefix)
{
    mount_prefix() = prefix;
}

QString UsbExplorerDialog::user_name()
{
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty())
        return user;
    // getpwuid gives null when the user id has no entry; the name is then empty and mount_folders
    // leaves the media folders out.
    if (const passwd *entry = getpwuid(getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString();
}

// For user "u" the result is /media/u, /run/media/u and then /mnt; with usb_only the last one is
// left out. With no user and usb_only the list is empty and no drive can be found.
QStringList UsbExplorerDialog::mount_folders(const QString &user, bool usb_only)
{
    QStringList folders;
    // Without a user name the whole media folders would be listed as one
    // user's: only /mnt is then searched.
    if (!user.isEmpty())
        folders << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    if (!usb_only)
        folders << QStringLiteral("/mnt");
    return folders;
}

void UsbExplorerDialog::refreshDrives()
{
    drives.clear();
    for (const QString &folder : mount_folders(user_name(), usbOnly)) {
        const QString path = mount_prefix() + folder;
        const QDir dir(path);
        if (!dir.exists())
            continue;
        // Each direct subfolder counts as one drive. Nothing checks that it is really a mount
        // point, so an ordinary folder in /mnt is listed as well.
        const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            // A folder the user cannot read would open as an empty tree, so it is left out.
            if (entry.isDir() && entry.isReadable())
                drives << entry.absoluteFilePath();
        }
    }
    log(QStringLiteral("[INFO] UsbExplorerDialog :: refresh drives :: %1 found").arg(drives.size()));
    if (drives.isEmpty()) {
        warn(this, QStringLiteral("Aucun disque détecté"),
             usbOnly ? QStringLiteral("Aucune clé USB détectée.") : QStringLiteral("Aucun disque monté détecté."));
        reject();
    }
}

void UsbExplorerDialog::onDriveChanged(int index)
{
    // A combo box reports -1 when it has no current entry.
    if (index < 0 || index >= drives.size())
        return;
    currentRoot = drives.at(index);
    // setRootPath makes the model load and watch the folder; the view needs setRootIndex as well,
    // or it would still show the whole file system.
    model->setRootPath(currentRoot);
    treeView->setRootIndex(model->index(currentRoot));
}

void UsbExplorerDialog::onAcceptSelection()
{
    const QModelIndexList indexes = treeView->selectionModel() ? treeView->selectionModel()->selectedIndexes()
                                                               : QModelIndexList();
    // Worked out at acceptance, not when the drive was chosen: if the drive has been unplugged
    // meanwhile the result is empty and the selection is refused.
    const QString drive = canonical_folder(QDir::cleanPath(QFileInfo(currentRoot).absoluteFilePath()));
    QStringList picked;
    QSet<QString> seen;
    for (const QModelIndex &index : indexes) {
        // A selected row gives an index for each of its columns, so column 0 alone stands for the
        // row.
        if (!index.isValid() || index.column() != 0)
            continue;
        const QString path = QDir::cleanPath(model->filePath(index));
        // Links are followed before the comparison: a link on the drive to
        // a place elsewhere is not on the drive.
        const QString real = QFileInfo(path).canonicalFilePath();
        // The separator added to the real path lets the drive's own folder match too:
        // "/media/u/KEY" becomes "/media/u/KEY/". One item outside refuses the whole selection,
        // and the earlier results stay as they were.
        if (drive.isEmpty() || real.isEmpty() || !(real + QLatin1Char('/')).startsWith(drive)) {
            log(QStringLiteral("[WARN] UsbExplorerDialog :: accept selection :: outside the drive :: ") + path);
            warn(this, QStringLiteral("Sélection invalide"),
                 QStringLiteral("Tous les éléments doivent être sur le lecteur sélectionné."));
            return;
        }
        // The set finds duplicates, while the list keeps the order of the selection.
        if (!seen.contains(path)) {
            seen.insert(path);
            picked << path;
        }
    }
    if (picked.isEmpty()) {
        warn(this, QStringLiteral("Aucune sélection"), QStringLiteral("Veuillez sélectionner au moins un fichier ou dossier."));
        return;
    }
    selection = picked;
    // Expanded before accept(), since callers read both lists once the dialog has closed. A folder
    // without any wanted file is still accepted and just adds no files.
    expandedFiles = expandSelection(selection);
    accept();
}

QStringList UsbExplorerDialog::expandSelection(const QStringList &paths) const
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isFile()) {
            // suffix() is what follows the last dot, without the dot: "a.tar.gz" gives "gz". The
            // comparison is case-sensitive, so "mp4" does not match "clip.MP4".
            if (nameFilters.contains(info.suffix()))
                files << info.absoluteFilePath();
        } else if (info.isDir()) {
            // The patterns apply to the files; subfolders are entered whatever their name. Linked
            // files are skipped and linked folders are not followed, which keeps the walk on the
            // drive and free of loops.
            QDirIterator it(path, nameFilters, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
    }
    return files;
}
