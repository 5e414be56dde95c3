#include "connection/FavorisRegister.h"

#include "settings/Settings.h"

FavorisRegister::FavorisRegister(QObject *parent)
    : QObject(parent)
{
}

int FavorisRegister::set_manual_favorite(const QString &name, const QString &login, const QString &url,
                                         const QString &account_path)
{
    const bool hasScheme = url.contains(QLatin1String("https://")) || url.contains(QLatin1String("http://"));
    const QString base = hasScheme ? url : QStringLiteral("https://") + url;
    Settings store;
    // The connection URL carries the account: it only lives enciphered in the store.
    store.insert_favoris(name, url, login, base + account_path, QString());
    emit reload_favoris();
    return 1;
}
