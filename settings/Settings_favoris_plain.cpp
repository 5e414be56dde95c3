// The older plain form of a favourite (key "ip-login", values serv_*): its
// writers, the value list the login page reads, the migration to the
// enciphered form and the https repair of favourites on port 443.
#include "settings/Settings.h"

#include "app/Log.h"
#include "settings/FavorisTable.h"
#include "settings/StoreHeld.h"
#include "settings/StoreView.h"
#include "settings/StoreWriteFailure.h"

#include <QSettings>

#include <memory>

#include <QSet>

#include <algorithm>

namespace {
const QString kId = QStringLiteral("0");
const QString kLogin = QStringLiteral("1");
const QString kHostname = QStringLiteral("2");
const QString kIp = QStringLiteral("3");
const QString kUrl = QStringLiteral("4");
const QString kServIp = QStringLiteral("serv_ip");
const QString kServPort = QStringLiteral("serv_port");
const QString kServLogin = QStringLiteral("serv_login");
const QString kServPasswd = QStringLiteral("serv_passwd");
const QString kServHostname = QStringLiteral("serv_hostname");
const QString kServHttps = QStringLiteral("serv_ishttps");
const QString kServUrl = QStringLiteral("serv_urlcnx");
const QString kGroup = QStringLiteral("serv_group");
const QString kPosition = QStringLiteral("serv_group_position");

// Older files hold the connection URL in clear; ours hold it enciphered
// because it carries the user's key. A stored text that does not decipher
// is an older clear one.
QString read_plain_url(const FavorisTable &table, const QString &key)
{
    const QString stored = table.text(key, kServUrl);
    const bool base64 = std::all_of(stored.cbegin(), stored.cend(), [](QChar ch) {
        return (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('+') || ch == QLatin1Char('/')
            || ch == QLatin1Char('=');
    });
    const QString deciphered = base64 ? FavorisTable::decipher(stored) : QString();
    return deciphered.isEmpty() ? stored : deciphered;
}
// An older favourite saved without its connection URL: the page shows only
// favourites with one, and the port and https flag it is rebuilt from are
// not kept in the current form. Built from the address, port and flag; a
// flag never set on a port holding "443" reads as https, as the repair does.
QString url_from_parts(const FavorisTable &table, const QString &key)
{
    QString host = table.text(key, kServIp).trimmed();
    if (host.isEmpty())
        return QString();
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString port = table.text(key, kServPort).trimmed();
    const QString flag = table.text(key, kServHttps).trimmed();
    const bool https = flag == QLatin1String("true") || (flag.isEmpty() && port.contains(QLatin1String("443")));
    bool numeric = false;
    const int number = port.toInt(&numeric);
    QString url = (https ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
    if (numeric && number > 0 && number < 65536)
        url += QLatin1Char(':') + QString::number(number);
    return url;
}
} // namespace

void Settings::set_favoris_plain(const QString &hostname, const QString &ip, const QString &port,
                                 const QString &login, bool https, const QString &url)
{
    FavorisTable table(*handle(), group_suffix());
    const QString key = FavorisTable::plain_key(ip, login);
    table.set_value(key, kServIp, ip);
    table.set_value(key, kServPort, port);
    table.set_value(key, kServLogin, login);
    table.set_value(key, kServHostname, hostname);
    table.set_value(key, kServHttps, https);
    table.set_value(key, kServUrl, url.isEmpty() ? QString() : FavorisTable::encipher(url));
}

QString Settings::replace_favoris_plain(const QString &old_key, const QStringList &values,
                                        const QString &url)
{
    if (values.size() < 6) {
        log(QStringLiteral("[ERROR] Settings :: replace_favoris_plain :: value list too short : ")
            + QString::number(values.size()));
        return QString();
    }
    FavorisTable table(*handle(), group_suffix());
    if (table.contains(old_key))
        table.remove(old_key);
    set_favoris_plain(values.at(4), values.at(2), values.at(3), values.at(0),
                      values.at(5).contains(QLatin1String("true")), url);
    return FavorisTable::plain_key(values.at(2), values.at(0));
}

QStringList Settings::set_patch_favoris_encrypt_url(const QString &key)
{
    return patch_favoris_encrypt_url(key, false, false);
}

QStringList Settings::patch_favoris_encrypt_url(const QString &key, bool repaired, bool migrated)
{
    if (!FavorisTable::is_well_formed_key(key))
        return QStringList();

    QStringList values;
    bool plainForm = false;
    {
        CallHandle call = open_call_handle();
        const FavorisTable table(*call, group_suffix());
        const QString url = table.deciphered(key, kUrl);
        const QString login = table.deciphered(key, kLogin);
        const QString ip = table.deciphered(key, kIp);
        const QString hostname = table.deciphered(key, kHostname);
        plainForm = login.isEmpty() && url.isEmpty() && ip.isEmpty() && hostname.isEmpty();
        values << login << decode_password(table.text(key, kServPasswd)) << ip
               << table.text(key, kServPort) << hostname << table.text(key, kServHttps) << url
               << table.value(key, kPosition, -1).toString();
    }

    // Each rewrite runs at most once per call: a favourite whose texts are
    // all empty still looks plain after its migration, and reading it again
    // without a bound would never end.
    // A favourite saved on port 443 before the https flag existed.
    if (!repaired && values.at(3).contains(QLatin1String("443")) && values.at(5).isEmpty()
        && !values.at(0).isEmpty() && !values.at(2).isEmpty()) {
        FavorisTable(*handle(), group_suffix()).remove(key);
        set_favoris_plain(values.at(4), values.at(2), values.at(3), values.at(0), true, QString());
        return patch_favoris_encrypt_url(FavorisTable::plain_key(values.at(2), values.at(0)), true, migrated);
    }

    if (plainForm && !migrated) {
        // The four texts are empty here; the password is never logged.
        log(QStringLiteral("Settings::set_patch_favoris_encrypt_url :: ") + values.at(0)
            + QStringLiteral(" / ") + values.at(6) + QStringLiteral(" / ") + values.at(2)
            + QStringLiteral(" / ") + values.at(4));
        patch_favoris_encrypt(key);
        return patch_favoris_encrypt_url(key, repaired, true);
    }
    return values;
}

namespace {
// A favourite an earlier version stored in the plain form: no enciphered
// address, some serv_* text of the older writers.
bool is_older_form(const FavorisTable &table, const QString &key)
{
    if (!FavorisTable::is_usable_key(key) || !table.deciphered(key, kUrl).isEmpty())
        return false;
    return !table.text(key, kServIp).isEmpty() || !table.text(key, kServLogin).isEmpty()
           || !table.text(key, kServHostname).isEmpty() || !table.text(key, kServUrl).isEmpty();
}
} // namespace

namespace {
// An older-form file imported over favourites that exist already brings its
// clear texts beside their enciphered ones: the current form is the
// favourite, the clear copies go. How many favourites held some.
int drop_plain_copies(FavorisTable &table)
{
    static const QStringList clear{kServIp, kServLogin, kServHostname, kServUrl, kServPasswd};
    int dropped = 0;
    for (const QString &key : table.keys()) {
        if (!FavorisTable::is_usable_key(key) || table.deciphered(key, kUrl).isEmpty())
            continue;
        bool any = false;
        for (const QString &name : clear) {
            if (!table.value(key, name).isValid())
                continue;
            table.remove_value(key, name);
            any = true;
        }
        if (any) {
            log(QStringLiteral("[INFO] Settings :: migrate_plain_favoris :: clear copies dropped :: ") + key);
            ++dropped;
        }
    }
    return dropped;
}
} // namespace

int Settings::migrate_plain_in(FavorisTable &table, const QStringList &keys)
{
    int moved = 0;
    // The group's ids read once: reading the highest for each favourite
    // reads the whole group each time, and a first start with thousands of
    // older favourites took a minute. Each still gets the id it got when
    // rewritten one by one: one above the highest of the group's other
    // favourites (an older one counts as 0), or 0 when it was the last.
    QStringList moving;
    QSet<QString> movingSet;
    for (const QString &key : keys)
        if (FavorisTable::is_usable_key(key) && !movingSet.contains(key)) {
            moving << key;
            movingSet.insert(key);
        }
    int highest = -1;
    for (const QString &other : table.keys())
        if (!movingSet.contains(other))
            highest = std::max(highest, std::max(0, table.id(other)));
    qsizetype remaining = moving.size();
    for (const QString &key : std::as_const(moving)) {
        --remaining;
        const int id = highest < 0 && remaining == 0 ? 0 : std::max(highest, 0) + 1;
        highest = std::max(highest, id);
        QString url = read_plain_url(table, key);
        if (url.trimmed().isEmpty()) {
            url = url_from_parts(table, key);
            log(QStringLiteral("[INFO] Settings :: migrate_plain_favoris :: no connection URL, built from its address :: ")
                + key);
        }
        const QString login = table.text(key, kServLogin);
        const QString ip = table.text(key, kServIp);
        const QString hostname = table.text(key, kServHostname);
        const QString group = table.text(key, kGroup);
        table.remove(key);
        write_current_as(table, key, id, hostname, ip, login, url, group, QString());
        ++moved;
    }
    return moved;
}

int Settings::migrate_older_favourites(StoreView &handle, const QStringList &suffixes)
{
    // Every older favourite of every group, in the one handle, then one
    // write: the store is replaced whole by its rewritten copy, so a program
    // killed at any moment leaves either the old file or the new one, never
    // a favourite removed and not yet written back.
    int moved = 0;
    for (const QString &suffix : suffixes) {
        FavorisTable table(handle, suffix);
        QStringList older;
        for (const QString &key : table.keys())
            if (is_older_form(table, key))
                older << key;
        for (const QString &key : std::as_const(older))
            log(QStringLiteral("[INFO] Settings :: migrate_plain_favoris :: ") + key);
        moved += migrate_plain_in(table, older);
        moved += drop_plain_copies(table);
    }
    if (moved == 0)
        return 0;
    if (handle.sync("migrate_plain_favoris")) {
        log(QStringLiteral("[ERROR] Settings :: migrate_plain_favoris :: store not written, older favourites kept as they were"));
        return -1;
    }
    return moved;
}

int Settings::migrate_older_favourites_in(QSettings &handle, const QStringList &suffixes)
{
    StoreView view(handle);
    return migrate_older_favourites(view, suffixes);
}

int Settings::migrate_plain_favoris()
{
    CallHandle call = open_call_handle();
    return migrate_older_favourites(*call, {group_suffix()});
}

int Settings::migrate_all_plain_favoris()
{
    Settings store{QString()};
    QStringList suffixes;
    for (const QString &name : store.get_global_favorites_groupnames()) {
        const QString suffix =
            name == QStringLiteral("Default") || name == QStringLiteral("Défaut") ? QString() : name;
        if (FavorisTable::is_usable_key(suffix) || suffix.isEmpty())
            if (!suffixes.contains(suffix))
                suffixes << suffix;
    }
    // Through a handle of its own, written and checked now: the start says
    // whether the older favourites were rewritten.
    std::unique_ptr<QSettings> handle(open_handle());
    StoreView view(*handle);
    const int moved = migrate_older_favourites(view, suffixes);
    StoreHeld::forget();
    return moved;
}

QString Settings::patch_favoris_encrypt(const QString &key)
{
    if (!FavorisTable::is_usable_key(key))
        return key;
    CallHandle call = open_call_handle();
    FavorisTable table(*call, group_suffix());
    migrate_plain_in(table, {key});
    return key;
}

void Settings::set_favoris_with_group(const QString &key, const QString &hostname, const QString &ip,
                                      const QString &login, const QString &url, const QString &group,
                                      const QString &password)
{
    if (!FavorisTable::is_usable_key(key)) {
        log("[ERROR] Settings :: set_favoris_with_group :: unusable favourite key");
        return;
    }
    CallHandle call = open_call_handle();
    FavorisTable table(*call, group_suffix());
    write_current(table, key, hostname, ip, login, url, group, password);
}

void Settings::write_current_as(FavorisTable &table, const QString &key, int id, const QString &hostname,
                                const QString &ip, const QString &login, const QString &url, const QString &group,
                                const QString &password)
{
    table.set_value(key, kId, id);
    table.set_enciphered_values(key, login, hostname, ip, url, password);
    table.set_value(key, kGroup, group);
}

void Settings::write_current(FavorisTable &table, const QString &key, const QString &hostname, const QString &ip,
                             const QString &login, const QString &url, const QString &group,
                             const QString &password)
{
    if (table.id(key) != -1)
        return;
    write_current_as(table, key, table.max_id() + 1, hostname, ip, login, url, group, password);
    log(QStringLiteral("[INFO] Settings ::  set_favoris_with_group +  set position ")
        + QString::number(table.max_position(group)) + QStringLiteral("in group ") + group);
}
