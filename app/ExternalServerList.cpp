#include "app/ExternalServerList.h"

#include "app/ExternalConfiguration.h"

ExternalServerList::ExternalServerList()
{
    // The configuration, like its entries, lives until the process ends.
    static QList<ExternalConfiguration *> *readings = new QList<ExternalConfiguration *>;
    auto *configuration = new ExternalConfiguration;
    readings->append(configuration);
    m_servers = configuration->get_server_list();
}
