#pragma once

#include <QObject>
#include <QString>

// One saved page of a workspace window: its tab index and its address
// relative to the server.
class UserWorkspace_Tab : public QObject
{
    Q_OBJECT
public:
    UserWorkspace_Tab() = default;
    UserWorkspace_Tab(int tab_id, const QString &tab_url)
        : tab_id(tab_id)
        , tab_url(tab_url)
    {
    }

    int get_tab_id() const { return tab_id; }
    QString get_tab_url() const { return tab_url; }

private:
    int tab_id = -1;
    QString tab_url;
};
