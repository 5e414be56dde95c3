#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// The settings store as the favourites, their groups and the store's other
// keys read and change it, in a handle's terms (groups entered and left,
// child groups and keys listed, values set and removed). By default it is
// the store held in memory (StoreHeld): nothing here waits for the disk,
// and what a view changed is handed to the store's one writer as the view
// ends. Over a handle of its own (an import, the migration at start-up,
// which say whether the file took their write), it reads and writes that
// handle.
class StoreView
{
public:
    StoreView();
    explicit StoreView(QSettings &handle);
    ~StoreView();
    StoreView(const StoreView &) = delete;
    StoreView &operator=(const StoreView &) = delete;

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;
    QStringList childGroups() const;
    QStringList childKeys() const;
    QStringList allKeys() const;
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    // The key and every key under it; "" for the whole current group.
    void remove(const QString &key);

    // For a handle: written and checked now (StoreWriteFailure::sync), true
    // when the store was not written as the handle holds it. For the held
    // store: handed to the writer (false), which writes the file whole or
    // keeps the changes for a later write.
    bool sync(const char *where);

private:
    QString full(const QString &key) const;

    QSettings *m_handle = nullptr;
    QStringList m_groups;
    bool m_changed = false;
};
