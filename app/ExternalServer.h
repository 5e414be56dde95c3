#pragma once

#include <QObject>
#include <QString>

// One server of the deployment configuration. Entries live until the
// process ends; every list holding them shares the same objects.
class ExternalServer : public QObject
{
    Q_OBJECT
public:
    ExternalServer() : QObject(nullptr) {}

    QString get_name() const { return m_name; }
    QString get_address() const { return m_address; }
    QString get_port() const { return m_port; }
    void set_name(const QString &name) { m_name = name; }
    void set_address(const QString &address) { m_address = address; }
    void set_port(const QString &port) { m_port = port; }

private:
    QString m_name;
    QString m_address;
    QString m_port;
};
