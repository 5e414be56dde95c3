/*
 * Draws alarm items as a caption, a picture and a download icon, and turns mouse presses on them
 * into signals. paint asks thumbnail for the picture; if the cached one is missing or outdated, a
 * pool thread decodes the file and queues the result back to the GUI thread. There decoded stores
 * it, keeps the cache within its byte budget and requests a repaint, which then finds the picture
 * ready. The cache is touched on the GUI thread only, so it needs no lock; the worker shares just
 * the atomic alive flag. Column 1 also has a push button as its editor.
 */
#include "player/AlarmItemDelegate.h"

#include "app/Log.h"
#include "player/AlarmModel.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QImageReader>
#include <QThreadPool>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

namespace {

// Known by name from the start: it can be made from its type name alone.
const int alarm_item_delegate_type = qRegisterMetaType<AlarmItemDelegate *>("AlarmItemDelegate*");

} // namespace

AlarmItemDelegate::AlarmItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent), download_icon(QStringLiteral(":/imgs/download_white.png"))
{
    // The registration happens when the constant is initialised; naming it here only marks it as
    // used.
    Q_UNUSED(alarm_item_delegate_type);
}

AlarmItemDelegate::~AlarmItemDelegate()
{
    // Decodes may still be running or queued. They hold their own shared pointer to this flag, so
    // they can read it after the delegate is gone and then drop their result.
    alive->store(false);
}

// The returned reference points into the cache or to the shared empty pixmap. Draw with it at once
// and do not keep it, because a later decoded call may replace or erase the entry.
const QPixmap &AlarmItemDelegate::thumbnail(const QString &path, const QSize &size, const QWidget *view) const
{
    // Decoded once per file and size (a file rewritten since is read
    // again), off the GUI thread and at the size shown, so neither the first
    // paint of a long list nor its repaints wait for a picture.
    static const QPixmap none;
    const QFileInfo file(path);
    // The subscript creates the entry on first request; decoded later looks it up by path and
    // gives up if it is missing.
    Thumbnail &entry = thumbnails[path];
    const QDateTime modified = file.lastModified();
    const qint64 bytes = file.size();
    const bool fresh = entry.read && entry.modified == modified && entry.bytes == bytes && entry.size == size;
    if (fresh)
        return entry.scaled;
    // Registered before the decoding check, so a second view that asks while a decode is running
    // is repainted too.
    if (view && !entry.views.contains(view))
        entry.views.append(const_cast<QWidget *>(view));
    // One decode per path at a time. Until it arrives, the caller gets the previous picture if
    // there is one, otherwise the empty pixmap.
    if (entry.decoding)
        return entry.read ? entry.scaled : none;
    entry.decoding = true;
    ++pending;
    const std::shared_ptr<std::atomic<bool>> living = alive;
    // Read back on the GUI thread only, where `living` still set means the
    // delegate is still there.
    auto *self = const_cast<AlarmItemDelegate *>(this);
    // modified and bytes were taken before decoding. If the file is rewritten meanwhile, the
    // stored stamp no longer matches and the next paint decodes it again.
    QThreadPool::globalInstance()->start([path, size, modified, bytes, living, self] {
        if (!living->load())
            return;
        QImageReader reader(path);
        // Detects the format from the data, so a misleading file extension does not matter.
        reader.setDecideFormatFromContent(true);
        // The whole picture into the tile, whatever its own ratio.
        if (size.isValid() && !size.isEmpty())
            reader.setScaledSize(size);
        const QImage picture = reader.read();
        if (!living->load())
            return;
        // Posted to the application object so that the lambda runs in the GUI thread. The flag is
        // tested again there because the delegate may have been destroyed while the call was
        // queued.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, living, path, picture, size, modified, bytes] {
                if (living->load())
                    self->decoded(path, picture, size, modified, bytes);
            },
            Qt::QueuedConnection);
    });
    return entry.read ? entry.scaled : none;
}

void AlarmItemDelegate::decoded(const QString &path, const QImage &picture, const QSize &size,
                                const QDateTime &modified, qint64 bytes)
{
    // Counted down before any return, to balance the increment made when the decode was started.
    --pending;
    auto it = thumbnails.find(path);
    if (it == thumbnails.end())
        return;
    // Bounded in bytes: past the budget the tiles kept so far are let go
    // and decoded again when shown.
    const qint64 cost = qint64(picture.sizeInBytes());
    if (bytes_held + cost > cache_budget) {
        for (auto e = thumbnails.begin(); e != thumbnails.end();) {
            // Entries still being decoded are spared: they hold the list of views waiting for a
            // repaint, and their result needs an entry to land in.
            if (e.key() != path && !e->decoding) {
                bytes_held -= qint64(e->scaled.width()) * e->scaled.height() * 4;
                e = thumbnails.erase(e);
            } else {
                ++e;
            }
        }
        // The iterator was obtained before the erasures, so the entry is looked up afresh.
        it = thumbnails.find(path);
        bytes_held = qMax<qint64>(0, bytes_held);
    }
    Thumbnail &entry = it.value();
    // A replaced picture gives back its share first. Sizes count as width x height x 4, so a 200 x
    // 100 tile is 80000 bytes.
    if (entry.read)
        bytes_held -= qint64(entry.scaled.width()) * entry.scaled.height() * 4;
    entry.decoding = false;
    entry.read = true;
    entry.modified = modified;
    entry.bytes = bytes;
    entry.size = size;
    // QPixmap belongs to the GUI thread, hence the worker delivers a QImage. A failed read is
    // stored as an empty pixmap with read set, so the same file is not retried on each repaint.
    entry.scaled = picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
    bytes_held += qint64(entry.scaled.width()) * entry.scaled.height() * 4;
    if (picture.isNull())
        log(QStringLiteral("[WARN] AlarmItemDelegate :: thumbnail :: unreadable picture :: ") + path);
    // The list is emptied as it is taken; views register again the next time they need a decode.
    // QPointer turns null for a view deleted in the meantime.
    const QList<QPointer<QWidget>> views = std::exchange(entry.views, {});
    for (const QPointer<QWidget> &v : views) {
        if (!v)
            continue;
        // An item view paints its items on its viewport, so that is the widget to update.
        if (auto *list = qobject_cast<QAbstractItemView *>(v.data()))
            list->viewport()->update();
        else
            v->update();
    }
    emit thumbnailReady(path);
}

void AlarmItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    const int width = r.right() - r.left() + 1;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString picture = index.data(AlarmModel::PicturePathRole).toString();

    painter->save();
    // Without a picture path, only the download icon and the hover tint are drawn.
    if (!picture.isNull()) {
        painter->setPen(Qt::white);
        painter->setFont(QFont(QStringLiteral("DejaVu Sans Condensed"), 10));
        painter->drawText(QRectF(r.left(), r.top() + 5, width, 15), text, QTextOption());
        // The picture fills everything below a 25 pixel caption strip. QRect's bottom is
        // inclusive, hence the + 1: an item 150 high with top 0 has bottom 149, which leaves a
        // height of 125.
        const QRect target(r.left(), r.top() + 25, width, r.bottom() - (r.top() + 25) + 1);
        const QPixmap &image = thumbnail(picture, target.size(), option.widget);
        // The grey fill stands in both while the first decode is running and for a file that could
        // not be read.
        if (!image.isNull())
            painter->drawPixmap(target, image);
        else
            painter->fillRect(target, QColor(48, 48, 48));
    }

    QStyleOptionButton button;
    button.state = QStyle::State_Enabled;
    // A 25 x 25 square in the top right corner. editorEvent tests presses against the same corner,
    // so change both together.
    button.rect = QRect(QPoint(r.right() - 24, r.top()), QPoint(r.right(), r.top() + 24));
    button.icon = download_icon;
    button.iconSize = QSize(15, 15);
    QApplication::style()->drawControl(QStyle::CE_PushButtonLabel, &button, painter);

    // Drawn last so that the translucent tint covers caption, picture and icon alike.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, QColor(204, 204, 204, 80));
    painter->restore();
}

QWidget *AlarmItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    if (index.column() != 1)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *button = new QPushButton(parent);
    button->setText(index.model() ? index.data(Qt::DisplayRole).toString() : QString());
    return button;
}

void AlarmItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // The value travels in a dynamic property of the button: setModelData reads it back from
    // there, so this must have run before it.
    editor->setProperty("data_value", index.data(Qt::DisplayRole));
}

void AlarmItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, editor->property("data_value"), Qt::EditRole);
}

// Only presses are handled. A press on the icon is reported as consumed; any other press emits
// cellButtonClicked and returns false, marking the event as not handled here.
bool AlarmItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    log("[INFO] AlarmItemDelegate :: Mouse MouseButtonPress");
    const QPointF p = static_cast<QMouseEvent *>(event)->position();
    const long x = std::lround(p.x());
    const long y = std::lround(p.y());
    const QRect &r = option.rect;
    // With right 199 and top 0, a press at (190, 10) satisfies 175 < 190 < 200 and 0 < 10 < 25, so
    // it counts as a download.
    if (r.right() - 24 < x && x < r.right() + 1 && r.top() < y && y < r.top() + 25) {
        emit cellDownloadButtonClicked(index);
        return true;
    }
    emit cellButtonClicked(index);
    return false;
}
