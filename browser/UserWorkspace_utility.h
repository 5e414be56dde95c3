#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

class NetworkRavevuManager;
class QNetworkReply;
class UserWorkspace;

// Saves the user's workspace (every main window with its server pages) on
// the server, and reopens a saved one when the server's page offers it.
// The thread is never started: everything runs on the GUI thread.
class UserWorkspace_utility : public QThread
{
    Q_OBJECT
public:
    UserWorkspace_utility(const QString &proto, const QString &address, const QString &port);
    explicit UserWorkspace_utility(const QString &url_server);
    ~UserWorkspace_utility() override;

    QString server_url() const { return url_server; }

    void save_user_workspace(const QString &key, const QString &app_uuid, const QString &app_terminal);
    void send_save_request(const QString &key, const QString &app_uuid, const QString &app_terminal,
                           const QString &json);
    // Asks once per run whether to reopen the saved workspace: a server that
    // publishes it on every page, restored pages included, is not asked again.
    void restore_user_workspace(QObject *parent, const QString &json);
    // Whether this run asked already; forgetting it stands for a new start.
    static bool workspace_offered();
    static void forget_workspace_offer();

    // The workspace of the open windows, with the tabs on this server.
    UserWorkspace *gather_workspace() const;
    // Whether a page address belongs to the server of the workspace.
    static bool same_server(const QUrl &server, const QUrl &page);
    // A page's address relative to the server, as the workspace keeps it.
    static QString relative_tab_url(const QUrl &page);
    // The address that reopens a saved page on the server with the session.
    static QString restore_address(const QString &base, const QString &session_id, const QString &tab_url);
    // The form body of the save request.
    static QByteArray save_body(const QString &key, const QString &app_uuid, const QString &app_terminal,
                                const QString &json, const QString &vpn_domain);

    // Windows a restore opens at most: a damaged or hostile document must not
    // bury the desktop under windows.
    static constexpr int kMaxRestoredWindows = 16;
    static constexpr int kMaxRestoredTabs = 32;

public slots:
    void get_response(QNetworkReply *reply);

protected:
    void run() override {}

private:
    QString url_server;
    QString proto;
    QString address;
    QString port;
    NetworkRavevuManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    QString key;
    QString app_uuid;
    QString app_terminal;
    QString json;
};
