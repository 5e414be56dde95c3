#pragma once

#include <QObject>
#include <QString>

// Saves a server as a favourite of the current global favourites group and
// tells the favourites page to read its lists again.
class FavorisRegister : public QObject
{
    Q_OBJECT
public:
    explicit FavorisRegister(QObject *parent = nullptr);

    // A favourite typed by hand: the address as typed, reached through
    // account_path. Returns 1.
    int set_manual_favorite(const QString &name, const QString &login, const QString &url,
                            const QString &account_path);

signals:
    void reload_favoris();
};
