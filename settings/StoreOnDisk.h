#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings file as it is on disk, read apart from this process's own
// handles: every QSettings of one process on one file shares one cache, so
// reading back through any of them only echoes what was just set. The
// file's bytes are read into memory and parsed there, by a handle of their
// own: nothing is written anywhere, so the reading needs neither a second
// name of the file (a file system without hard links: FAT, exFAT, many
// shares) nor room on a disk (a full home, a full temporary folder).
class StoreOnDisk
{
public:
    enum class State { Read, Absent, Unreadable };

    explicit StoreOnDisk(const QString &fileName);

    State state() const { return m_state; }
    // False when the file is absent or could not be read.
    bool is_readable() const { return m_state == State::Read; }
    QVariant value(const QString &key) const { return m_values.value(key); }
    QStringList keys() const { return m_keys; }
    // Every key with its value.
    const QHash<QString, QVariant> &values() const { return m_values; }

private:
    State m_state = State::Unreadable;
    QStringList m_keys;
    QHash<QString, QVariant> m_values;
};
