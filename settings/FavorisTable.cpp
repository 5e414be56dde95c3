/*
 * Reads and writes one group's favourites in the settings store by building paths from the table's
 * path, a favourite key and a value name. Single values go through full(), while keys() and
 * value_names() open a group, list it and close it again on the shared handle. Id and position are
 * parsed from stored text with different results for absent and unreadable values, and the
 * maximum, counting and renumbering methods build on those readers. Enciphered values pass through
 * encipher() before a write and decipher() after a read. The table keeps no copy of the values, so
 * each call goes back to the handle.
 */
#include "settings/FavorisTable.h"

#include "app/StreamCipher.h"
#include "BuildSecrets.h"

#include <algorithm>

namespace {
const QString kId = QStringLiteral("0");
const QString kGroup = QStringLiteral("serv_group");
const QString kPosition = QStringLiteral("serv_group_position");

// Text that is no integer, or lies outside the int range, gives 0, which keeps a damaged value
// apart from an absent one, reported by callers as -1: "12" gives 12, "12a" gives 0.
int to_int_or_zero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}
} // namespace

// The suffix is joined without a separator, so "_2" gives the path "favoris_2". Only a reference
// to the store view is kept: it must outlive the table.
FavorisTable::FavorisTable(StoreView &handle, const QString &groupSuffix)
    : m_handle(handle), m_path(QStringLiteral("favoris") + groupSuffix)
{
}

// Neither part is checked here, so a slash in the key or name would address a deeper group. With
// path "favoris", key "3-host-bob" and name "serv_group" the result is
// "favoris/3-host-bob/serv_group".
QString FavorisTable::full(const QString &key, const QString &name) const
{
    return m_path + QLatin1Char('/') + key + QLatin1Char('/') + name;
}

// The group must be closed before returning, because full() builds its paths from outside it. The
// list is a separate copy, so callers can write values while looping over it.
QStringList FavorisTable::keys() const
{
    m_handle.beginGroup(m_path);
    QStringList list = m_handle.childGroups();
    m_handle.endGroup();
    return list;
}

// Text and number of a field come from one read, so a stored "abc" (text "abc", number 0) stays
// distinct from an absent value (text "-1", number -1).
QList<FavorisTable::Row> FavorisTable::rows() const
{
    QList<Row> list;
    const QStringList all = keys();
    list.reserve(all.size());
    for (const QString &key : all) {
        Row row;
        row.key = key;
        const QVariant storedId = value(key, kId);
        row.id_text = storedId.isValid() ? storedId.toString() : QStringLiteral("-1");
        row.id = storedId.isValid() ? to_int_or_zero(row.id_text) : -1;
        row.group = group(key);
        const QVariant storedPosition = value(key, kPosition);
        row.position_text = storedPosition.isValid() ? storedPosition.toString() : QStringLiteral("-1");
        row.position = storedPosition.isValid() ? to_int_or_zero(row.position_text) : -1;
        list.append(row);
    }
    return list;
}

bool FavorisTable::contains(const QString &key) const
{
    return is_usable_key(key) && keys().contains(key);
}

QVariant FavorisTable::value(const QString &key, const QString &name, const QVariant &fallback) const
{
    return m_handle.value(full(key, name), fallback);
}

QString FavorisTable::text(const QString &key, const QString &name, const QString &fallback) const
{
    return m_handle.value(full(key, name), fallback).toString();
}

void FavorisTable::set_value(const QString &key, const QString &name, const QVariant &value)
{
    m_handle.setValue(full(key, name), value);
}

void FavorisTable::remove_value(const QString &key, const QString &name)
{
    // An empty name would leave the path ending at the favourite itself, so it is refused along
    // with unusable keys. A refused call changes nothing and reports nothing.
    if (is_usable_key(key) && !name.isEmpty())
        m_handle.remove(full(key, name));
}

QStringList FavorisTable::value_names(const QString &key) const
{
    m_handle.beginGroup(m_path + QLatin1Char('/') + key);
    QStringList names = m_handle.allKeys();
    m_handle.endGroup();
    return names;
}

void FavorisTable::remove(const QString &key)
{
    // An empty key would name the whole favourites group.
    if (is_usable_key(key))
        m_handle.remove(m_path + QLatin1Char('/') + key);
}

QString FavorisTable::encipher(const QString &plain)
{
    // decipher() has to use the same key constant; changing it on one side alone would make stored
    // values unreadable.
    return StreamCipher(BuildSecrets::streamKeyFavorites).encrypt_to_string(plain);
}

QString FavorisTable::decipher(const QString &stored)
{
    if (stored.isEmpty())
        return QString();
    return StreamCipher(BuildSecrets::streamKeyFavorites).decrypt_to_string(stored);
}

// An absent value reads as empty text and so comes back empty, just like a stored empty one.
QString FavorisTable::deciphered(const QString &key, const QString &name) const
{
    return decipher(text(key, name));
}

void FavorisTable::set_enciphered(const QString &key, const QString &name, const QString &plain)
{
    set_value(key, name, encipher(plain));
}

void FavorisTable::set_enciphered_values(const QString &key, const QString &login, const QString &hostname,
                                         const QString &ip, const QString &url, const QString &password)
{
    set_enciphered(key, QStringLiteral("1"), login);
    set_enciphered(key, QStringLiteral("2"), hostname);
    set_enciphered(key, QStringLiteral("3"), ip);
    set_enciphered(key, QStringLiteral("4"), url);
    // Skipping the write leaves an earlier "5" in place: an empty password does not erase a saved
    // one, which takes remove_value().
    if (!password.isEmpty())
        set_enciphered(key, QStringLiteral("5"), password);
}

int FavorisTable::id(const QString &key) const
{
    const QVariant stored = value(key, kId);
    return stored.isValid() ? to_int_or_zero(stored.toString()) : -1;
}

QString FavorisTable::id_text(const QString &key) const
{
    return text(key, kId, QStringLiteral("-1"));
}

QString FavorisTable::group(const QString &key) const
{
    return text(key, kGroup);
}

int FavorisTable::position(const QString &key) const
{
    const QVariant stored = value(key, kPosition);
    return stored.isValid() ? to_int_or_zero(stored.toString()) : -1;
}

QString FavorisTable::position_text(const QString &key) const
{
    return text(key, kPosition, QStringLiteral("-1"));
}

// The search starts at 0, so favourites without ids still give 0, while ids -1, 4 and 2 give 4.
int FavorisTable::max_id() const
{
    const QStringList list = keys();
    if (list.isEmpty())
        return -1;
    int highest = 0;
    for (const QString &key : list)
        highest = std::max(highest, id(key));
    return highest;
}

// A favourite without a group reads as empty text and therefore counts as a member when the group
// name is empty.
int FavorisTable::max_position(const QString &groupName) const
{
    int highest = -1;
    for (const QString &key : keys()) {
        if (group(key) == groupName)
            highest = std::max(highest, position(key));
    }
    return highest;
}

// Ids become 0, 1, 2 and so on in the order of keys(): "10-a-b" sorts before "2-a-b" as text, so
// they get 0 and 1. The keys keep their text, so the number at the front of a key may afterwards
// differ from the stored id.
void FavorisTable::renumber_ids()
{
    int next = 0;
    for (const QString &key : keys())
        set_value(key, kId, next++);
}

// Old positions play no part: members are numbered in key order, and favourites of other groups
// use up no number.
void FavorisTable::renumber_positions(const QString &groupName)
{
    int next = 0;
    for (const QString &key : keys()) {
        if (group(key) == groupName)
            set_value(key, kPosition, next++);
    }
}

// A key that is not in the table counts too, since its id reads as -1; an unreadable id reads as 0
// and does not.
int FavorisTable::count_missing_ids(const QStringList &keyList) const
{
    return int(std::count_if(keyList.cbegin(), keyList.cend(),
                             [this](const QString &key) { return id(key) == -1; }));
}

QString FavorisTable::key_part(const QString &text)
{
    QString part = text;
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    part.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return part;
}

// Host "host" and login "dom\bob" give "host-dom_bob"; current_key() with id 3 puts "3-" in front
// of that.
QString FavorisTable::plain_key(const QString &ip, const QString &login)
{
    return key_part(ip) + QLatin1Char('-') + key_part(login);
}

QString FavorisTable::current_key(int id, const QString &ip, const QString &login)
{
    return QString::number(id) + QLatin1Char('-') + plain_key(ip, login);
}

bool FavorisTable::is_usable_key(const QString &key)
{
    return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

// The length test turns away a lone "-", while "a-" passes.
bool FavorisTable::is_well_formed_key(const QString &key)
{
    return key.size() >= 2 && key.contains(QLatin1Char('-')) && is_usable_key(key);
}
