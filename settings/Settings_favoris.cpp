// Favourite server records: reading, inserting, rewriting and removing one
// favourite, its id and group position, and its marks.
#include "settings/Settings.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "settings/FavorisTable.h"
#include "settings/StoreView.h"

namespace {
// The value names of one favourite's record. "1" to "5" are read through deciphered() and the rest
// as plain values. The move of a dropped group's favourites writes "0" by its literal name, so a
// change here must be made there too.
const QString kId = QStringLiteral("0");
const QString kLogin = QStringLiteral("1");
const QString kHostname = QStringLiteral("2");
const QString kIp = QStringLiteral("3");
const QString kUrl = QStringLiteral("4");
const QString kPassword = QStringLiteral("5");
const QString kPosition = QStringLiteral("serv_group_position");
const QString kAutoConnect = QStringLiteral("serv_auto_connect");
const QString kSslExpiration = QStringLiteral("serv_ssl_expiration_date");
const QString kSslFingerprint = QStringLiteral("serv_ssl_fingerprint");
const QString kQualite = QStringLiteral("serv_qualite");

// The key is rebuilt from the server and login of the current session, so it may match no stored
// favourite: callers check contains() before they use it.
QString current_server_key()
{
    const Http_singleton *state = Http_singleton::instance();
    return FavorisTable::plain_key(state->get_server(), state->get_login());
}
} // namespace

// A malformed key gives back a default FavorisInfo: info.key is filled only once the key has
// passed the check, so a caller can tell the two apart by it.
FavorisInfo Settings::get_favoris(const QString &key)
{
    FavorisInfo info;
    if (!FavorisTable::is_well_formed_key(key))
        return info;

    // Declared before the table, which works on this view by reference: locals are destroyed in
    // reverse order, so the view outlives the table.
    CallHandle call = open_call_handle();
    const FavorisTable table(*call, group_suffix());
    info.url = table.deciphered(key, kUrl);
    info.login = table.deciphered(key, kLogin);
    info.ip = table.deciphered(key, kIp);
    info.hostname = table.deciphered(key, kHostname);
    info.password = table.deciphered(key, kPassword);
    info.port = table.text(key, QStringLiteral("serv_port"));
    info.https = table.text(key, QStringLiteral("serv_ishttps")).contains(QLatin1String("true"));
    const QString position = table.position_text(key);
    // With no stored position, group_position keeps FavorisInfo's own default instead of a number
    // read from an absent value.
    if (!position.isEmpty())
        info.group_position = table.position(key);
    info.ssl_expiration_date = table.text(key, kSslExpiration);
    info.ssl_fingerprint = table.text(key, kSslFingerprint);
    info.id = table.id(key);
    info.key = key;
    // Reduced to two forms: a stored text containing "true" gives "true", while "false" and an
    // absent mark both give an empty string.
    info.auto_connect = table.text(key, kAutoConnect, QStringLiteral("false")).contains(QLatin1String("true"))
        ? QStringLiteral("true") : QString();
    return info;
}

int Settings::get_favoris_id(const QString &key)
{
    if (!FavorisTable::is_usable_key(key))
        return -1;
    CallHandle call = open_call_handle();
    return FavorisTable(*call, group_suffix()).id(key);
}

QString Settings::get_serv_auto_connect(const QString &key)
{
    if (!FavorisTable::is_usable_key(key))
        return QString();
    // Read through the object's own view, the one set_favoris_auto_connect changes, so a mark set
    // on this object is seen here before the view hands it to the writer.
    const FavorisTable table(*handle(), group_suffix());
    return table.text(key, kAutoConnect, QStringLiteral("false")).contains(QLatin1String("true"))
        ? QStringLiteral("true") : QString();
}

QString Settings::get_serv_group(const QString &key)
{
    if (!FavorisTable::is_usable_key(key))
        return QString();
    return FavorisTable(*handle(), group_suffix()).group(key);
}

// The loop does not stop at the first mark: if several favourites carry one, the last in the order
// of keys() is returned, and an empty string if none does.
QString Settings::get_favoris_auto_connect()
{
    const FavorisTable table(*handle(), group_suffix());
    QString marked;
    for (const QString &key : table.keys()) {
        log(QStringLiteral("[INFO] Settings ::get_favoris_auto_connect + ") + key);
        if (table.text(key, kAutoConnect, QStringLiteral("false")).contains(QLatin1String("true")))
            marked = key;
    }
    return marked;
}

int Settings::get_max_favoris_id()
{
    CallHandle call = open_call_handle();
    return FavorisTable(*call, group_suffix()).max_id();
}

void Settings::renumber_favoris_ids()
{
    CallHandle call = open_call_handle();
    FavorisTable(*call, group_suffix()).renumber_ids();
}

void Settings::set_favoris_id(const QString &key, int id)
{
    log("[INFO] Settings ::set_favoris_id :: setValue");
    FavorisTable table(*handle(), group_suffix());
    // set_value on an absent key would start a new record holding nothing but an id, so an unknown
    // key is ignored.
    if (table.contains(key))
        table.set_value(key, kId, id);
}

int Settings::get_max_group_position(const QString &group)
{
    CallHandle call = open_call_handle();
    return FavorisTable(*call, group_suffix()).max_position(group);
}

void Settings::renumber_group_positions(const QString &group)
{
    CallHandle call = open_call_handle();
    FavorisTable(*call, group_suffix()).renumber_positions(group);
}

void Settings::insert_favoris(const QString &hostname, const QString &ip, const QString &login,
                              const QString &url, const QString &password)
{
    CallHandle call = open_call_handle();
    FavorisTable table(*call, group_suffix());

    // Ids are renumbered in key order while keys keep the id they were made
    // with, so the next id can already head an existing key: step past it
    // rather than write over that favourite.
    const QStringList existing = table.keys();
    // The id and the key advance together, so the stored id is the one the key was built with.
    // With a highest id of 4, the first try is 5; if the key for 5 with this address and login
    // exists, 6 is tried, and so on.
    int id = table.max_id() + 1;
    QString key = FavorisTable::current_key(id, ip, login);
    while (existing.contains(key))
        key = FavorisTable::current_key(++id, ip, login);

    table.set_value(key, kId, id);
    table.set_enciphered_values(key, login, hostname, ip, url, password);

    // The favourite joins the favourites without group, at the end.
    const QString noGroup;
    // The new record is already in the table here, so a renumbering takes it in as well. The
    // maximum is then read again: 3 puts the favourite at 4, and a maximum still at -1 puts it at
    // 0.
    if (table.max_position(noGroup) == -1)
        table.renumber_positions(noGroup);
    table.set_value(key, kPosition, table.max_position(noGroup) + 1);
}

// Writes the whole record under the given key, with no test that it exists: a usable key not yet
// in the table gets a new record. The id and position are stored as given, so the caller must have
// chosen ones that fit the others.
void Settings::set_favoris(int id, const QString &key, const QString &hostname, const QString &ip,
                           const QString &login, const QString &url, int group_position,
                           const QString &password)
{
    if (!FavorisTable::is_usable_key(key)) {
        log("[ERROR] Settings :: set_favoris :: unusable favourite key");
        return;
    }
    CallHandle call = open_call_handle();
    FavorisTable table(*call, group_suffix());
    table.set_value(key, kId, id);
    table.set_enciphered_values(key, login, hostname, ip, url, password);
    table.set_value(key, kPosition, group_position);
}

void Settings::remove_favoris(const QString &ip, const QString &login)
{
    FavorisTable table(*handle(), group_suffix());
    const QString key = FavorisTable::plain_key(ip, login);
    if (table.contains(key))
        table.remove(key);
    // Checked even when nothing was removed. One favourite without an id is tolerated; from two
    // on, all ids are renumbered.
    if (table.count_missing_ids(table.keys()) > 1)
        renumber_favoris_ids();
}

// A toggle, not a plain set: naming the favourite already marked unmarks it. All others are
// written "false", so at most one mark is left, and a key not in the table clears them all.
void Settings::set_favoris_auto_connect(const QString &key)
{
    FavorisTable table(*handle(), group_suffix());
    for (const QString &each : table.keys()) {
        if (each != key) {
            table.set_value(each, kAutoConnect, QStringLiteral("false"));
            continue;
        }
        const bool marked = table.text(each, kAutoConnect, QStringLiteral("false")).contains(QLatin1String("true"));
        table.set_value(each, kAutoConnect, marked ? QStringLiteral("false") : QStringLiteral("true"));
    }
}

void Settings::set_serv_ssl_expiration_date(const QString &key, const QString &date)
{
    FavorisTable table(*handle(), group_suffix());
    if (!table.contains(key))
        return;
    table.set_value(key, kSslExpiration, date);
    // A fingerprint left from an earlier certificate must not pair with the
    // new date: the acceptance is one certificate, both values or neither.
    table.remove_value(key, kSslFingerprint);
}

int Settings::set_serv_ssl_certificate(const QString &key, const QString &date, const QString &sha256Hex)
{
    FavorisTable table(*handle(), group_suffix());
    if (!table.contains(key)) {
        log("[ERROR] Settings :: set_serv_ssl_certificate :: no such favourite");
        return -1;
    }
    // Normalised before anything is written: a refused fingerprint leaves the earlier date and
    // fingerprint as they were, still a matching pair.
    const QString fingerprint = FavorisInfo::normalized_fingerprint(sha256Hex);
    if (fingerprint.isEmpty()) {
        log("[ERROR] Settings :: set_serv_ssl_certificate :: not a SHA-256 fingerprint");
        return -1;
    }
    table.set_value(key, kSslExpiration, date);
    table.set_value(key, kSslFingerprint, fingerprint);
    return 0;
}

QString Settings::get_serv_ssl_fingerprint(const QString &key)
{
    if (!FavorisTable::is_usable_key(key))
        return QString();
    return FavorisTable(*handle(), group_suffix()).text(key, kSslFingerprint);
}

void Settings::set_serv_qualite(const QString &qualite)
{
    FavorisTable table(*handle(), group_suffix());
    const QString key = current_server_key();
    // The quality belongs to the favourite of the current server; when that server is not a stored
    // favourite, nothing is written.
    if (table.contains(key))
        table.set_value(key, kQualite, qualite);
}

QString Settings::get_serv_qualite()
{
    const FavorisTable table(*handle(), group_suffix());
    const QString key = current_server_key();
    if (!table.contains(key))
        return QString();
    return table.text(key, kQualite, QStringLiteral(""));
}

// The caller owns the view, and its changes are handed over when the pointer leaves scope. Setters
// that work on handle() instead keep theirs in the object's view, until a sync or the end of the
// Settings object.
Settings::CallHandle Settings::open_call_handle()
{
    return std::make_unique<StoreView>();
}
