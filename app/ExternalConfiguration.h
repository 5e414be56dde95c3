#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

class ExternalServer;

// The enciphered deployment configuration `kwconfiguration.bin`: a list of
// servers and the USB-only transmission switch. Reading is complete when
// the constructor returns. The servers belong to the configuration.
class ExternalConfiguration
{
public:
    ExternalConfiguration();
    ~ExternalConfiguration();
    ExternalConfiguration(const ExternalConfiguration &) = delete;
    ExternalConfiguration &operator=(const ExternalConfiguration &) = delete;

    QFileInfo search_configuration_file() const;
    void get_configuration_array(const QString &path);
    QList<ExternalServer *> get_server_list() const { return m_servers; }

    // The deployment tool's writer: one server and the switch on.
    void create_configuration_array(const QString &output_path, const QString &name = QString(),
                                    const QString &address = QString(), const QString &port = QString()) const;

private:
    QList<ExternalServer *> m_servers;
};
