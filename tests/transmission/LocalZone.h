#pragma once

// The process's local time zone changed for a test's scope and put back
// after (TZ, read again by the C library and Qt's local-time conversions).
//
//   LocalZone paris("Europe/Paris");

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class LocalZone
{
public:
    explicit LocalZone(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};
