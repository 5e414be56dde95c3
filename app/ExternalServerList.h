#pragma once

#include <QList>

class ExternalServer;

// The deployment servers offered as transmission destinations; reads the
// configuration again on construction.
class ExternalServerList
{
public:
    ExternalServerList();

    QList<ExternalServer *> *get_list_pointer() const { return m_listPointer; }
    QList<ExternalServer *> get_servers() const { return m_servers; }

private:
    QList<ExternalServer *> *m_listPointer = nullptr;
    QList<ExternalServer *> m_servers;
};
