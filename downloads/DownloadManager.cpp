#include "downloads/DownloadManager.h"

#include "settings/Settings.h"

#include <QSettings>

#include <memory>

DownloadManager::DownloadManager(QWidget *parent)
    : QWidget(parent)
{
}

void DownloadManager::clear_saved_downloads()
{
    std::unique_ptr<QSettings> settings(Settings::open_handle());
    settings->remove(QStringLiteral("downloadmanager"));
}
