#pragma once

#include "browser/UserWorkspace_Window.h"

#include <QList>
#include <QObject>
#include <QString>

// The layout of the client's main windows with the server pages open in
// them, as saved on the server for one user and one computer. Owns its
// windows.
class UserWorkspace : public QObject
{
    Q_OBJECT
public:
    UserWorkspace() = default;
    UserWorkspace(const QString &app_id, const QString &user_name, int window_count)
        : app_id(app_id)
        , user_name(user_name)
        , window_count(window_count)
    {
    }

    void append_window(UserWorkspace_Window *window)
    {
        window->setParent(this);
        windows.append(window);
    }

    QList<UserWorkspace_Window *> get_windows() const { return windows; }
    QString get_app_id() const { return app_id; }
    QString get_user_name() const { return user_name; }
    int get_window_count() const { return window_count; }

    // This computer as the server knows it: MD5 of the machine id, in hex.
    static QString computer_app_uuid();
    // Product name, " - ", host name.
    static QString computer_app_terminal();
    static QString machine_id_text();

private:
    QList<UserWorkspace_Window *> windows;
    QString app_id;
    QString user_name;
    int window_count = 0;
};
