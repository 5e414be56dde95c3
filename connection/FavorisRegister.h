#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;

// Saves an Ostrel server as a favourite of the current global favourites
// group and tells the favourites page to read its lists again.
//
// From the main window it may first ask the server, over its control
// interface, for its system version and for a user key of the logged-in
// session, then proposes a name and stores the favourite once the user
// accepts it. Such a registration ends itself (deleteLater) once the prompt
// is answered or the exchange is over, since the main window keeps no
// pointer to it. The manual favourite dialog hands over a typed favourite
// with set_manual_favorite, which stores it at once.
class FavorisRegister : public QObject
{
    Q_OBJECT
public:
    FavorisRegister();
    // The page gave an account (both texts set) or nothing (both empty).
    FavorisRegister(QString scheme, QString host, QString port, QString session_id, QString vpn_domain,
                    QString account_login, QString account_pass64);
    // The page session carries an auto-connection key.
    FavorisRegister(QString scheme, QString host, QString port, QString session_id, QString vpn_domain,
                    QString session_auto_key, QString server_hostname, QString user_login);

    // scheme "://" host, then ":" port unless the host already ends with it.
    static QString server_base(const QString &scheme, const QString &host, const QString &port);

    // Asks the server's system version; the reply decides what follows.
    void get_favorite_informations();
    // Proposes the name straight away.
    void ask_register_favorite();
    // The main window's form; both texts are unused.
    void ask_register_favorite(const QString &, const QString &) { ask_register_favorite(); }

    // A favourite typed by hand: the address as typed, reached through
    // account_path. Returns 1.
    int set_manual_favorite(const QString &name, const QString &login, const QString &url,
                            const QString &account_path);

    QString url_server() const { return _url_server; }
    QString connection_url() const { return url_connection; }

signals:
    void reload_favoris();

public slots:
    void get_favorite_informations_response();
    void register_favorite(bool again);
    void get_favorite_response();
    void set_favorite(QString name);

private:
    void post_control(const QByteArray &control, const char *response_slot, const QString &url_label,
                      const QString &params_label);
    // The sender reply's body as text up to its first NUL byte; the reply
    // and its manager are released.
    QString take_reply_text();
    void derive_favorite_ip();
    void prompt_name(const QString &proposed);
    // Ends a registration started from the main window once nothing more is
    // pending.
    void finish();

    QString _url_server;
    QString session_id;
    QString account_login;
    QString account_pass64;
    QString vpn_domain;
    QString session_auto_key;
    QString server_hostname;
    QString favorite_ip;
    QString _userlogin;
    QString url_connection;
    // A "404 - Not Found" user-key reply is asked again once; a server that
    // keeps answering so would otherwise be asked without end.
    bool userkey_asked_again = false;
    bool self_owned = false;
    int pending_requests = 0;
};
