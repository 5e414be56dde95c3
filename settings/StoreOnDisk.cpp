#include "settings/StoreOnDisk.h"

#include "app/Log.h"

#include <QFile>

StoreOnDisk::StoreOnDisk(const QString &fileName)
{
    if (!m_folder.isValid()) {
        log("[ERROR] StoreOnDisk :: StoreOnDisk :: no temporary folder");
        return;
    }
    const QString copy = m_folder.filePath(QStringLiteral("store.conf"));
    if (!QFile::copy(fileName, copy)) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: cannot read ") + fileName);
        return;
    }
    // Both stores are INI text on this platform.
    auto handle = std::make_unique<QSettings>(copy, QSettings::IniFormat);
    if (handle->status() != QSettings::NoError) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: unreadable ") + fileName);
        return;
    }
    m_copy = std::move(handle);
}

QVariant StoreOnDisk::value(const QString &key) const
{
    return m_copy ? m_copy->value(key) : QVariant();
}

QStringList StoreOnDisk::keys() const
{
    return m_copy ? m_copy->allKeys() : QStringList();
}
