/*
 * Serves one set of group and key operations over either a QSettings handle or the store held in
 * memory; m_handle, fixed at construction, picks the side in each method. On the held side the
 * view keeps just a stack of entered groups, from which full() builds the root-based path passed
 * to StoreHeld. Changes show in memory at once and are queued by write_soon(); sync() or the
 * destructor posts a write as well.
 */
#include "settings/StoreView.h"

#include "settings/StoreHeld.h"
#include "settings/StoreWriteFailure.h"

#include <QFileInfo>
#include <QSettings>

namespace {
// A key as Qt's handles name it: runs of '/' made one, none at either end.
QString normalised(const QString &key)
{
    // "/a//b/" gives "a/b"; "" and "/" both give "".
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}
} // namespace

StoreView::StoreView()
{
    // One check of the file per view: a page reading a thousand favourites
    // costs one stat, not one per value.
    StoreHeld::refresh();
}

StoreView::StoreView(QSettings &handle) : m_handle(&handle) {}

StoreView::~StoreView()
{
    if (!m_handle && m_changed)
        StoreHeld::write_later();
}

QString StoreView::full(const QString &key) const
{
    const QString inside = normalised(key);
    const QString at = group();
    if (at.isEmpty())
        return inside;
    // An empty key names the current group itself, so remove("") inside "a" drops "a" and what
    // lies under it.
    return inside.isEmpty() ? at : at + QLatin1Char('/') + inside;
}

void StoreView::beginGroup(const QString &prefix)
{
    // A prefix that normalises to nothing is still pushed, so each endGroup() undoes its own
    // beginGroup(); group() skips such empty levels.
    if (m_handle)
        m_handle->beginGroup(prefix);
    else
        m_groups.append(normalised(prefix));
}

void StoreView::endGroup()
{
    if (m_handle)
        m_handle->endGroup();
    else if (!m_groups.isEmpty())
        m_groups.removeLast();
}

QString StoreView::group() const
{
    if (m_handle)
        return m_handle->group();
    QStringList parts = m_groups;
    parts.removeAll(QString());
    return parts.join(QLatin1Char('/'));
}

QStringList StoreView::childGroups() const
{
    return m_handle ? m_handle->childGroups() : StoreHeld::children(group(), StoreHeld::Children::Groups);
}

QStringList StoreView::childKeys() const
{
    return m_handle ? m_handle->childKeys() : StoreHeld::children(group(), StoreHeld::Children::Keys);
}

QStringList StoreView::allKeys() const
{
    return m_handle ? m_handle->allKeys() : StoreHeld::children(group(), StoreHeld::Children::All);
}

QVariant StoreView::value(const QString &key, const QVariant &fallback) const
{
    if (m_handle)
        return m_handle->value(key, fallback);
    return StoreHeld::held_value(full(key), fallback);
}

bool StoreView::contains(const QString &key) const
{
    return m_handle ? m_handle->contains(key) : StoreHeld::contains(full(key));
}

void StoreView::setValue(const QString &key, const QVariant &value)
{
    if (m_handle) {
        m_handle->setValue(key, value);
        return;
    }
    const QString at = full(key);
    if (at.isEmpty())
        return;
    // Setting 5 over a stored text "5" returns false and queues nothing, unless that key still
    // waits to be written.
    if (StoreHeld::hold(at, value)) {
        m_changed = true;
        StoreHeld::write_soon();
    }
}

void StoreView::remove(const QString &key)
{
    if (m_handle) {
        m_handle->remove(key);
        return;
    }
    if (StoreHeld::drop(full(key))) {
        m_changed = true;
        StoreHeld::write_soon();
    }
}

bool StoreView::sync(const char *where)
{
    if (m_handle)
        return StoreWriteFailure::sync(*m_handle, where);
    if (m_changed)
        StoreHeld::write_later();
    // Cleared so the destructor posts again only after a later change.
    m_changed = false;
    return false;
}
