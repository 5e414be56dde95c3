#include "app/SystemZone.h"

#include <QFileInfo>
#include <QTimeZone>
#include <QtGlobal>

#include <ctime>

QByteArray zone_name_of_link(const QString &link)
{
    const QFileInfo info(link);
    // A copied file carries no name; a dangling link no zone.
    if (!info.isSymLink() || !info.exists())
        return {};
    const QString target = info.canonicalFilePath();
    static const QString kTree = QStringLiteral("/zoneinfo/");
    const qsizetype at = target.lastIndexOf(kTree);
    if (at < 0)
        return {};
    const QByteArray name = target.mid(at + kTree.size()).toLatin1();
    // Qt's list of zones leaves out some the database has (Etc/UTC); a zone it
    // can load is one the C library finds by the same name.
    if (!QTimeZone(name).isValid())
        return {};
    return name;
}

void pin_system_zone()
{
    if (!qEnvironmentVariableIsEmpty("TZ"))
        return;
    const QByteArray name = zone_name_of_link(QStringLiteral("/etc/localtime"));
    // Unnamed, the library's own look at the file (or its UTC without one) stays.
    if (name.isEmpty())
        return;
    qputenv("TZ", name);
    tzset();
}
