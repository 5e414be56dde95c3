#pragma once

#include <QString>

class QWidget;

// Saved workspaces of the user on the server: reopening the saved windows
// and tabs after a login. Only the server address is kept here for now.
class UserWorkspace_utility
{
public:
    UserWorkspace_utility(const QString &protocol, const QString &address, const QString &port);

    QString server_url() const { return url_server; }
    void restore_user_workspace(QWidget *tab_widget, const QString &workspace_json);

private:
    QString url_server;
};
