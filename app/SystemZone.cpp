#include "app/SystemZone.h"

#include <QFileInfo>
#include <QtGlobal>

#include <ctime>

void pin_system_zone()
{
    static const char kZoneFile[] = "/etc/localtime";
    if (!qEnvironmentVariableIsEmpty("TZ"))
        return;
    // Without the file the library's own fallback (UTC) stays as it is.
    if (!QFileInfo::exists(QString::fromLatin1(kZoneFile)))
        return;
    qputenv("TZ", QByteArray(1, ':') + kZoneFile);
    tzset();
}
