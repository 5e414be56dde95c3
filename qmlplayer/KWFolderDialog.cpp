/*
 * Lets the user pick one folder and accepts it only when its name matches the recording-set
 * pattern. The constructor switches to Qt's widget dialog, adds the sidebar, then hooks the item
 * views and the Open button. A double-click in a view passes through eventFilter(), which resolves
 * the row to a folder and, on a matching name, queues validateAndAccept(). That leads to accept(),
 * where the name is tested again before Qt closes the dialog and selectFolderFromDialog() reads
 * the path.
 */
#include "qmlplayer/KWFolderDialog.h"

#include "qmlplayer/FolderSidebar.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QtDebug>

namespace {

QString urlsText(const QList<QUrl> &urls)
{
    QString text;
    QDebug(&text) << urls;
    return text;
}

} // namespace

KWFolderDialog::KWFolderDialog(QWidget *parent)
    : QFileDialog(parent, QString(), QString(), QString())
    , folderPattern(QStringLiteral("^ostrel_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
                    QRegularExpression::CaseInsensitiveOption)
{
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    // Set before the lookups below: a native dialog has no Qt item views or button box to find.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(tr("Choisir un dossier"));
    setDirectory(QDir::homePath());

    qInfo().noquote() << "[KWFolderDialog] DontUseNativeDialog="
                             + QString::fromLatin1(testOption(QFileDialog::DontUseNativeDialog) ? "true" : "false");
    qInfo().noquote() << "[KWFolderDialog] sidebar(before)=" + urlsText(sidebarUrls());
    sidebar = new FolderSidebar(this);
    qInfo().noquote() << "[KWFolderDialog] sidebar(after) =" + urlsText(sidebarUrls());

    if (!sidebar->decorate())
        qWarning().noquote() << "[KWFolderDialog] Sidebar view not found for delegate";

    const QList<QAbstractItemView *> views = findChildren<QAbstractItemView *>();
    // Mouse events go to a view's viewport, not to the view itself, so eventFilter() finds the
    // view as the viewport's parent.
    for (QAbstractItemView *view : views)
        view->viewport()->installEventFilter(this);

    auto *box = findChild<QDialogButtonBox *>();
    QPushButton *open = box ? box->button(QDialogButtonBox::Open) : nullptr;
    if (open) {
        // The Open button checks the folder's name before accepting.
        open->disconnect();
        // With the button's former connections kept, a click would reach accept() twice and a
        // refused folder would warn twice.
        connect(open, &QPushButton::clicked, this, &KWFolderDialog::validateAndAccept);
    }
}

QString KWFolderDialog::selectFolderFromDialog(QWidget *parent)
{
    KWFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

bool KWFolderDialog::isRecordingSetName(const QString &path) const
{
    // Cleaning drops a trailing slash, which would leave fileName() empty:
    // "/mnt/ostrel_12AB-34cd-56ef-7890/" matches, while "/mnt/ostrel_12ab-34cd" does not.
    return folderPattern.match(QFileInfo(QDir::cleanPath(path)).fileName()).hasMatch();
}

QStringList KWFolderDialog::mountRoots()
{
    return FolderSidebar::removableRoots();
}

QStringList KWFolderDialog::watchedFolders() const
{
    return sidebar ? sidebar->watchedFolders() : QStringList();
}

void KWFolderDialog::validateAndAccept()
{
    accept();
}

void KWFolderDialog::accept()
{
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return;
    if (isRecordingSetName(chosen.first())) {
        QFileDialog::accept();
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Dossier invalide"),
                    tr("Seuls les dossiers d'exportation Ostrel avec un identifiant valide sont acceptés.\n\n"
                       "Exemple attendu : ostrel_aaaa-bbbb-cccc-dddd"),
                    QMessageBox::Ok, this);
    box.exec();
}

bool KWFolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    auto *view = widget ? qobject_cast<QAbstractItemView *>(widget->parentWidget()) : nullptr;
    if (event->type() != QEvent::MouseButtonDblClick || !view)
        return QFileDialog::eventFilter(watched, event);

    const auto *mouse = static_cast<QMouseEvent *>(event);
    QModelIndex index = view->indexAt(mouse->position().toPoint());
    if (!index.isValid())
        return false;
    const QAbstractItemModel *model = index.model();
    if (const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(model)) {
        index = proxy->mapToSource(index);
        model = proxy->sourceModel();
    }
    // The sidebar's rows come from another model, so their double-clicks stay with Qt.
    const auto *files = qobject_cast<const QFileSystemModel *>(model);
    if (!files)
        return false;
    const QFileInfo folder(files->filePath(index));
    if (!folder.exists() || !folder.isDir())
        return false;
    if (isRecordingSetName(folder.absoluteFilePath())) {
        selectFile(folder.absoluteFilePath());
        // Accepting waits for the event loop, so the dialog does not close inside the view's mouse
        // handling; returning true keeps the view from opening the folder.
        QTimer::singleShot(0, this, &KWFolderDialog::validateAndAccept);
        return true;
    }
    // A folder of another name is left to Qt, which goes into it.
    return QFileDialog::eventFilter(watched, event);
}
