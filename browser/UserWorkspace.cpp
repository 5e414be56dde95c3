/*
 * Builds the texts that identify this computer from what QSysInfo reports; the MD5 in hex is 32
 * characters whatever the machine id's length.
 */
#include "browser/UserWorkspace.h"

#include <QCryptographicHash>
#include <QSysInfo>

QString UserWorkspace::machine_id_text()
{
    return QString::fromUtf8(QSysInfo::machineUniqueId());
}

QString UserWorkspace::computer_app_uuid()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(machine_id_text().toUtf8(), QCryptographicHash::Md5).toHex());
}

QString UserWorkspace::computer_app_terminal()
{
    return QSysInfo::prettyProductName() + " - " + QSysInfo::machineHostName();
}
