#include "update/DownloadBinary.h"

#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QUrl>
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

void DownloadBinary::checkForUpdateFromStore(const QUrl &store, bool, bool, bool, bool)
{
    // Until the store client exists every check answers "no update", which
    // ends the checks after page loads for this process.
    log(QStringLiteral("[INFO] DownloadBinary :: checkForUpdateFromStore :: no update client :: ")
        + store.adjusted(QUrl::RemoveQuery).toString());
    Http_singleton::instance()->set_update_checked(true);
}
