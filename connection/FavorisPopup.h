#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The dialog that stores a favourite typed by hand: name, address, login and
// password. The login and password reach the server in the account text of
// the favourite's connection URL.
class FavorisPopup : public QObject
{
    Q_OBJECT
public:
    // `receiver` has a reloadFavoris() slot.
    static void register_manual_favoris(QObject *receiver, QWidget *parent);

    // What the dialog does with its four texts once accepted: nothing when
    // one is missing. 1 when a favourite was stored, else 0.
    static int store_manual_favoris(QObject *receiver, const QString &name, const QString &address,
                                    const QString &login, const QString &password);

    // "/index.php?kwaccount64=" + Base64 of
    // "nonce=<nonce>|user_login=<login>|user_password=<Base64 of password>".
    static QString account_path(const QString &nonce, const QString &login, const QString &password);
    // 32 lower-case hexadecimal digits.
    static QString make_nonce();
};
