#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The settings file as it is on disk, read apart from this process's own
// handles: every QSettings of one process on one file shares one cache, so
// reading back through any of them only echoes what was just set. The file
// is copied aside and the copy read by a handle of its own.
class StoreOnDisk
{
public:
    explicit StoreOnDisk(const QString &fileName);

    // False when the file could not be copied or read.
    bool is_readable() const { return m_copy != nullptr; }
    QVariant value(const QString &key) const;
    QStringList keys() const;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<QSettings> m_copy;
};
