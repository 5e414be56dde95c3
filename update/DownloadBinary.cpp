#include "update/DownloadBinary.h"

#include "app/Log.h"

#include <QWidget>

DownloadBinary::DownloadBinary(const QString &currentVersion, QWidget *dialogParent, QObject *parent)
    : QObject(parent)
    , m_currentVersion(currentVersion)
    , m_dialogParent(dialogParent)
{
}

bool DownloadBinary::checkForUpdate(bool atStartup)
{
    // The store client comes with the update subsystem; until then there is
    // nothing to install and start-up goes on.
    Q_UNUSED(atStartup);
    log(QStringLiteral("[INFO] DownloadBinary :: checkForUpdate :: no update client, version ") + m_currentVersion);
    return true;
}
