#include "qmlplayer/KWFolderDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QtDebug>

namespace {

// The path a sidebar row stands for: its URL, else its tooltip.
QString rowPath(const QModelIndex &index)
{
    const QVariant data = index.data(Qt::UserRole);
    QString path;
    if (data.canConvert<QUrl>())
        path = data.toUrl().toLocalFile();
    if (path.isEmpty())
        path = index.data(Qt::ToolTipRole).toString();
    return path;
}

bool samePath(const QString &a, const QString &b)
{
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
               .compare(QDir::cleanPath(QFileInfo(b).absoluteFilePath()), Qt::CaseInsensitive)
           == 0;
}

// The home row of the sidebar gets the home icon; other rows without an icon
// get the folder icon.
class HomeSidebarDelegate : public QStyledItemDelegate
{
public:
    explicit HomeSidebarDelegate(QObject *parent)
        : QStyledItemDelegate(parent)
        , homePath(QDir::homePath())
        , homeIcon(QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon))
        , folderIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString path = rowPath(index);
        if (!path.isEmpty() && samePath(path, homePath))
            option->icon = homeIcon;
        else if (option->icon.isNull())
            option->icon = folderIcon;
    }

private:
    QString homePath;
    QIcon homeIcon;
    QIcon folderIcon;
};

QStringList mountCandidates()
{
    const QString user = qEnvironmentVariable("USER");
    return {QStringLiteral("/run/media/%1").arg(user), QStringLiteral("/media/%1").arg(user),
            QStringLiteral("/media"), QStringLiteral("/mnt")};
}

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
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(tr("Choisir un dossier"));
    setDirectory(QDir::homePath());

    qInfo().noquote() << "[KWFolderDialog] DontUseNativeDialog="
                             + QString::fromLatin1(testOption(QFileDialog::DontUseNativeDialog) ? "true" : "false");
    qInfo().noquote() << "[KWFolderDialog] sidebar(before)=" + urlsText(sidebarUrls());
    rebuildSidebar();
    qInfo().noquote() << "[KWFolderDialog] sidebar(after) =" + urlsText(sidebarUrls());

    installSidebarDelegate();
    watchMountRoots();

    const QList<QAbstractItemView *> views = findChildren<QAbstractItemView *>();
    for (QAbstractItemView *view : views)
        view->viewport()->installEventFilter(this);

    auto *box = findChild<QDialogButtonBox *>();
    QPushButton *open = box ? box->button(QDialogButtonBox::Open) : nullptr;
    if (open) {
        // The Open button checks the folder's name before accepting.
        open->disconnect();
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
    return folderPattern.match(QFileInfo(QDir::cleanPath(path)).fileName()).hasMatch();
}

void KWFolderDialog::installSidebarDelegate()
{
    const QString home = QDir::homePath();
    const int urlCount = sidebarUrls().size();
    const QList<QListView *> lists = findChildren<QListView *>();
    for (QListView *view : lists) {
        QAbstractItemModel *model = view->model();
        if (!model || view->objectName() == QLatin1String("listView") || model->rowCount() != urlCount)
            continue;
        bool hasHome = false;
        for (int row = 0; row < model->rowCount() && !hasHome; ++row)
            hasHome = samePath(rowPath(model->index(row, 0)), home);
        if (!hasHome)
            continue;
        view->setIconSize(QSize(18, 18));
        view->setUniformItemSizes(true);
        view->setItemDelegate(new HomeSidebarDelegate(view));
        return;
    }
    qWarning().noquote() << "[KWFolderDialog] Sidebar view not found for delegate";
}

QStringList KWFolderDialog::mountRoots()
{
    QStringList roots;
    for (const QString &root : mountCandidates()) {
        if (QFileInfo(root).isDir())
            roots << root;
    }
    return roots;
}

void KWFolderDialog::appendUrlIfExists(QList<QUrl> &list, const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (!list.contains(url))
        list << url;
}

void KWFolderDialog::addMountedVolumes(QList<QUrl> &list)
{
    for (const QString &root : mountRoots()) {
        const QFileInfoList volumes = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &volume : volumes) {
            if (!volume.fileName().startsWith(QLatin1Char('.')))
                appendUrlIfExists(list, volume.absoluteFilePath());
        }
    }
}

void KWFolderDialog::rebuildSidebar()
{
    QList<QUrl> urls;
    appendUrlIfExists(urls, QDir::homePath());
    addMountedVolumes(urls);
    setSidebarUrls(urls);
}

void KWFolderDialog::watchMountRoots()
{
    if (!mountWatcher) {
        mountWatcher = new QFileSystemWatcher(this);
        // A watched folder that goes (the last volume of a user unmounted
        // takes /run/media/<user> with it) is dropped by the watcher: every
        // change watches the mount points again, and the folder above a
        // missing one, so that it is seen when it comes back.
        connect(mountWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            rebuildSidebar();
            watchMountRoots();
        });
    }
    const QStringList watched = mountWatcher->directories();
    if (!watched.isEmpty())
        mountWatcher->removePaths(watched);

    QStringList paths = mountRoots();
    for (const QString &candidate : mountCandidates()) {
        if (QFileInfo(candidate).isDir())
            continue;
        const QString above = QFileInfo(QDir::cleanPath(candidate)).absolutePath();
        if (above != QLatin1String("/") && QFileInfo(above).isDir() && !paths.contains(above))
            paths << above;
    }
    if (!paths.isEmpty())
        mountWatcher->addPaths(paths);
}

QStringList KWFolderDialog::watchedFolders() const
{
    return mountWatcher ? mountWatcher->directories() : QStringList();
}

void KWFolderDialog::validateAndAccept()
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
    const auto *files = qobject_cast<const QFileSystemModel *>(model);
    if (!files)
        return false;
    const QFileInfo folder(files->filePath(index));
    if (!folder.exists() || !folder.isDir())
        return false;
    if (isRecordingSetName(folder.absoluteFilePath())) {
        selectFile(folder.absoluteFilePath());
        QTimer::singleShot(0, this, &KWFolderDialog::validateAndAccept);
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}
