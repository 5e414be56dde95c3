// Favourite groups: their entries, membership and moves of favourites, the
// lists the favourites page asks for, and the repairs of ids and positions
// that run when a list is taken.
#include "settings/Settings.h"

#include "app/Log.h"
#include "settings/FavorisTable.h"
#include "settings/StoreOnDisk.h"
#include "settings/StoreWriteFailure.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {
const QString kGroupName = QStringLiteral("group_name");
const QString kGroupColor = QStringLiteral("group_color");
// These three sit on a favourite's own record, while the two above sit on a group's entry. A
// favourite is tied to its group by the name stored in serv_group, not by the entry's number.
const QString kId = QStringLiteral("0");
const QString kGroup = QStringLiteral("serv_group");
const QString kPosition = QStringLiteral("serv_group_position");

// The entries of "favoris_group" + suffix: one numbered subgroup per group.
class GroupEntries
{
public:
    // Keeps a reference to the handle, so the object must not outlive it. The suffix is joined
    // without a separator: "Team" gives "favoris_groupTeam", an empty one plain "favoris_group".
    GroupEntries(StoreView &handle, const QString &suffix)
        : m_handle(handle), m_path(QStringLiteral("favoris_group") + suffix)
    {
    }

    QStringList keys() const
    {
        // The handle is shared and the other methods here pass full paths from its root, so
        // beginGroup must be matched by endGroup before returning; otherwise their paths would be
        // resolved under this group.
        m_handle.beginGroup(m_path);
        QStringList list = m_handle.childGroups();
        m_handle.endGroup();
        return list;
    }

    bool contains(const QString &groupKey) const
    {
        return FavorisTable::is_usable_key(groupKey) && keys().contains(groupKey);
    }

    // A group without a name is shown, and so found, under its own key.
    QString name(const QString &groupKey) const
    {
        return m_handle.value(full(groupKey, kGroupName), groupKey).toString();
    }

    QVariant value(const QString &groupKey, const QString &valueName) const
    {
        return m_handle.value(full(groupKey, valueName));
    }

    // Creates the entry when the key is new, which is how add_favoris_group makes a group. A
    // caller that means to change an existing group has to test contains first.
    void set_value(const QString &groupKey, const QString &valueName, const QVariant &value)
    {
        m_handle.setValue(full(groupKey, valueName), value);
    }

    void remove(const QString &groupKey)
    {
        // The path is built by plain joining, so the key is checked before it decides what gets
        // removed.
        if (FavorisTable::is_usable_key(groupKey))
            m_handle.remove(m_path + QLatin1Char('/') + groupKey);
    }

    void remove_all() { m_handle.remove(m_path); }

private:
    QString full(const QString &groupKey, const QString &valueName) const
    {
        // Key "3" and an empty suffix give "favoris_group/3/group_name".
        return m_path + QLatin1Char('/') + groupKey + QLatin1Char('/') + valueName;
    }

    StoreView &m_handle;
    QString m_path;
};

// A text that is not a number counts as 0, so an odd group key cannot stop the search for the
// highest one.
int to_int_or_zero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// An empty idText looks for a repeat among all ids, any other text only for a repeat of that id.
// Ids are compared as text, and keys without a dash are passed over.
bool has_repeated_id(const QList<FavorisTable::Row> &rows, const QString &idText)
{
    QHash<QString, int> seen;
    for (const FavorisTable::Row &row : rows) {
        if (!row.key.contains(QLatin1Char('-')))
            continue;
        if (!idText.isEmpty() && row.id_text != idText)
            continue;
        // A new id starts at 0 in the hash, so the count reaches 2 at its second row: ids 2, 5, 2
        // return true on the third.
        if (++seen[row.id_text] > 1)
            return true;
    }
    return false;
}

bool has_repeated_position(const QList<FavorisTable::Row> &rows, const QString &group)
{
    QSet<QString> seen;
    for (const FavorisTable::Row &row : rows) {
        // Rows without a position are skipped, or two favourites not yet placed would pass for a
        // repeat.
        if (!row.key.contains(QLatin1Char('-')) || row.group != group || row.position_text.isEmpty())
            continue;
        if (seen.contains(row.position_text))
            return true;
        seen.insert(row.position_text);
    }
    return false;
}

int count_missing(const QList<FavorisTable::Row> &rows)
{
    return int(std::count_if(rows.cbegin(), rows.cend(),
                             [](const FavorisTable::Row &row) { return row.id == -1; }));
}

// A move target: the empty name (no group) or a name a group may take.
bool is_valid_move_target(const QString &group)
{
    return group.isEmpty() || Settings::is_valid_favoris_group_name(group);
}
} // namespace

bool Settings::is_valid_favoris_group_name(const QString &name)
{
    // The default group and "every group" are shown under these names; a
    // real group named alike could not be told apart from them.
    static const QStringList reserved{QStringLiteral("Défaut"), QStringLiteral("Default"),
                                      QStringLiteral("all"), QStringLiteral("Tous les groupes")};
    // The trimmed copy serves the test only: " Default " is refused like "Default", while an
    // accepted name is stored by add_favoris_group with its spaces.
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && !reserved.contains(trimmed);
}

bool Settings::is_valid_global_group_name(const QString &name)
{
    // Such a name serves as the suffix of the store's paths, where a slash separates levels. A
    // favourite group's name is stored as a value, so it needs no such limit.
    return is_valid_favoris_group_name(name) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

// Returns -1 when there is no group, so that the first one added gets key 0. Keys "0", "2" and
// "abc" give 2.
int Settings::get_last_favoris_group()
{
    const GroupEntries groups(*handle(), group_suffix());
    const QStringList keys = groups.keys();
    if (keys.isEmpty())
        return -1;
    int highest = 0;
    for (const QString &groupKey : keys) {
        log(QStringLiteral("[INFO] Settings ::get_last_favoris_group + ") + groupKey);
        highest = std::max(highest, to_int_or_zero(groupKey));
    }
    return highest;
}

int Settings::add_favoris_group(const QString &name)
{
    if (!is_valid_favoris_group_name(name)) {
        log(QStringLiteral("[ERROR] Settings :: add_favoris_group :: refused group name : ") + name);
        return -1;
    }
    // One above the highest key, without filling gaps: with groups 0 and 3 the new one is 4.
    const int groupKey = get_last_favoris_group() + 1;
    GroupEntries(*handle(), group_suffix()).set_value(QString::number(groupKey), kGroupName, name);
    return groupKey;
}

// Removes each entry shown under this name, including a nameless one whose key equals it.
// Favourites are not touched here and keep the name in their serv_group.
void Settings::remove_favoris_group(const QString &name)
{
    GroupEntries groups(*handle(), group_suffix());
    for (const QString &groupKey : groups.keys()) {
        if (groups.name(groupKey) != name)
            continue;
        log(QStringLiteral("[INFO] Settings ::remove child + ") + name);
        groups.remove(groupKey);
    }
}

// When several entries share the name, the last one listed wins; the result is empty when none has
// it.
QString Settings::get_favoris_group_key(const QString &name)
{
    const GroupEntries groups(*handle(), group_suffix());
    QString found;
    for (const QString &groupKey : groups.keys()) {
        if (groups.name(groupKey) == name)
            found = groupKey;
    }
    return found;
}

QString Settings::get_group_name(const QString &groupKey)
{
    const GroupEntries groups(*handle(), group_suffix());
    // The test comes first because name falls back to the key itself: an unknown key would
    // otherwise come back as if it were a group's name.
    return groups.contains(groupKey) ? groups.name(groupKey) : QString();
}

void Settings::set_group_color(const QString &groupKey, const QString &color)
{
    GroupEntries groups(*handle(), group_suffix());
    // Without this test, colouring an unknown key would create a group entry holding nothing but a
    // colour.
    if (groups.contains(groupKey))
        groups.set_value(groupKey, kGroupColor, color);
}

QString Settings::get_group_color(const QString &groupKey)
{
    const GroupEntries groups(*handle(), group_suffix());
    return groups.contains(groupKey) ? groups.value(groupKey, kGroupColor).toString() : QString();
}

// Drops the entries, then empties the group of each favourite so that none names a group that is
// gone. The favourites themselves stay, and their positions are not changed.
void Settings::clear_favoris_groups()
{
    GroupEntries(*handle(), group_suffix()).remove_all();
    FavorisTable table(*handle(), group_suffix());
    for (const QString &key : table.keys())
        table.set_value(key, kGroup, QString());
}

// A key not in the table gets a new record with just an id and a group. An existing one is moved
// by copying it under a new key with a fresh id; the id argument then plays no part. Returns 0
// when done, -1 when refused.
int Settings::add_favoris_to_group(const QString &key, const QString &group, int id)
{
    log(QStringLiteral("[INFO] Settings :: add favoris to group :: ") + QString::number(id)
        + QLatin1Char(' ') + key + QStringLiteral(" // ") + group);
    if (!is_valid_move_target(group)) {
        log(QStringLiteral("[ERROR] Settings :: add favoris to group :: refused group name : ") + group);
        return -1;
    }
    if (!FavorisTable::is_usable_key(key)) {
        log("[ERROR] Settings :: add favoris to group :: unusable favourite key");
        return -1;
    }

    FavorisTable table(*handle(), group_suffix());
    const QStringList existing = table.keys();
    int newId = table.max_id() + 1;

    if (!existing.contains(key)) {
        // An id of -1 asks for the next one: 8 when the highest is 7.
        table.set_value(key, kId, id == -1 ? newId : id);
        table.set_value(key, kGroup, group);
        return 0;
    }

    log(QStringLiteral("[WARN] Settings :: add favoris to group :: ") + key + QStringLiteral(" already exist"));
    const QStringList parts = key.split(QLatin1Char('-'));
    // Only a key of the form id-ip-login has a head to replace; the older ip-login splits into two
    // parts and is left where it is.
    if (parts.size() <= 2) {
        log(QStringLiteral("[WARN] Settings :: add favoris to group :: old form key not moved : ") + key);
        return -1;
    }

    // The new key must be free: an id renumbered below its key's head can
    // give back the very key being moved, or another favourite's.
    const QString tail = QLatin1Char('-') + parts.at(1) + QLatin1Char('-') + parts.at(2);
    // With a highest id of 7, moving "8-ip-login" whose id was renumbered to 3 first tries 8, its
    // own key, then settles on 9. Without the loop the copy would land on the original, and the
    // removal below would delete both.
    while (existing.contains(QString::number(newId) + tail))
        ++newId;
    const QString newKey = QString::number(newId) + tail;

    CallHandle call = open_call_handle();
    FavorisTable target(*call, group_suffix());
    // The names are read from the record itself, so each value it holds is carried over without a
    // list to maintain here.
    const QStringList names = table.value_names(key);
    for (const QString &name : names)
        target.set_value(newKey, name, table.value(key, name));
    // Written after the copy, which brought the old id and group along and would otherwise
    // overwrite these.
    target.set_value(newKey, kId, newId);
    target.set_value(newKey, kGroup, group);

    // The copy and the original's removal reach the file in one write that
    // replaces it whole (the store's writer), or not at all.
    table.remove(key);
    return 0;
}

// Changes the favourite's group and places it last there; the id is only logged. Returns -1 for a
// refused name, an absent favourite or one already in that group.
int Settings::insert_favoris_id(const QString &key, const QString &group, int id)
{
    CallHandle call = open_call_handle();
    log(QStringLiteral("[INFO] Settings :: insert_favoris_id :: fav name     + ") + key);
    log(QStringLiteral("[INFO] Settings :: insert_favoris_id :: fav group    + ") + group);
    log(QStringLiteral("[INFO] Settings :: insert_favoris_id :: fav id       + ") + QString::number(id));
    if (!is_valid_move_target(group)) {
        log(QStringLiteral("[ERROR] Settings :: insert_favoris_id :: refused group name : ") + group);
        return -1;
    }

    FavorisTable table(*call, group_suffix());
    if (!table.contains(key))
        return -1;
    const QString current = table.group(key);
    if (current == group) {
        log("[ERROR] Settings :: insert_favoris_id :: modify group failed");
        log(QStringLiteral("[ERROR] Settings :: insert_favoris_id :: group name  : ") + current);
        log(QStringLiteral("[ERROR] Settings :: insert_favoris_id :: fav group   : ") + group);
        return -1;
    }
    log(QStringLiteral("[INFO] Settings :: insert_favoris_id :: modify group ") + current
        + QStringLiteral(" to ") + group);
    table.set_value(key, kGroup, group);
    // The position is worked out after the group is changed, so the favourite already belongs to
    // the group when its highest position is asked for.
    table.set_value(key, kPosition, table.max_position(group) + 1);
    return 0;
}

int Settings::count_favoris_in_group(const QString &group)
{
    const FavorisTable table(*handle(), group_suffix());
    const QStringList keys = table.keys();
    return int(std::count_if(keys.cbegin(), keys.cend(),
                             [&](const QString &key) { return table.group(key) == group; }));
}

QStringList Settings::get_favoris_keys()
{
    FavorisTable table(*handle(), group_suffix());
    const QStringList keys = table.keys();
    // One favourite without an id is tolerated; two or more start a renumbering. The list returned
    // was read before it.
    if (table.count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return keys;
}

// Reading the list may write to the store: ids are repaired first, then the group's positions, and
// the members are collected last.
QStringList Settings::get_favoris_list_for_group(const QString &group)
{
    CallHandle call = open_call_handle();
    FavorisTable table(*call, group_suffix());
    QList<FavorisTable::Row> rows = table.rows();

    if (count_missing(rows) > 1 || has_repeated_id(rows, QString())) {
        table.renumber_ids();
        // The rows are a copy taken earlier, so they are read again after a repair for the next
        // checks to see the new values.
        rows = table.rows();
    }

    const QString patchLine = QStringLiteral("[INFO] Settings :: get favoris list for group ") + group
        + QStringLiteral(" :: patch position");
    int highest = -1;
    for (const FavorisTable::Row &row : std::as_const(rows)) {
        if (row.group == group)
            highest = std::max(highest, row.position);
    }
    // Reached when no member has a position yet, and also when the group has no members.
    if (highest == -1) {
        log(patchLine);
        table.renumber_positions(group);
        rows = table.rows();
    }
    if (has_repeated_position(rows, group)) {
        log(patchLine);
        // The rows are not read again here, since the loop below uses only their group and key.
        // Members come out in the order of the rows, not sorted by position.
        table.renumber_positions(group);
    }

    QStringList members;
    for (const FavorisTable::Row &row : std::as_const(rows)) {
        if (row.group == group)
            members.append(row.key);
    }
    return members;
}

bool Settings::check_favoris_id_duplicates(const QString &idText)
{
    CallHandle call = open_call_handle();
    return has_repeated_id(FavorisTable(*call, group_suffix()).rows(), idText);
}

bool Settings::has_duplicate_group_positions(const QString &group)
{
    return has_repeated_position(FavorisTable(*handle(), group_suffix()).rows(), group);
}

bool Settings::remove_favoris_with_id(const QString &idText)
{
    log(QStringLiteral("[INFO] Settings :: remove favoris with id :: ") + idText);
    // Text that is no id names no favourite; reading it as 0 would remove
    // the first one.
    bool isNumber = false;
    // Surrounding spaces are accepted: " 12 " reads as 12, while an empty text or "abc" is
    // refused.
    const int id = idText.trimmed().toInt(&isNumber);
    if (!isNumber) {
        log(QStringLiteral("[ERROR] Settings :: remove favoris with id :: not an id : ") + idText);
        return false;
    }

    FavorisTable table(*handle(), group_suffix());
    // The keys are listed before the loop, so removing a favourite does not disturb the walk.
    const QStringList keys = table.keys();
    bool removed = false;
    for (const QString &key : keys) {
        const int keyId = table.id(key);
        log(QStringLiteral("[INFO] Settings :: remove favoris with id :: list : ") + key
            + QStringLiteral(" - ") + QString::number(keyId));
        if (keyId != id)
            continue;
        log(QStringLiteral("[INFO] Settings :: remove favoris with id :: remove ") + key);
        table.remove(key);
        // The loop goes on after a match, because ids can repeat: each favourite holding this id
        // is removed.
        removed = true;
    }
    if (table.count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return removed;
}

// The result says whether the key was there to remove. The check for missing ids runs either way.
bool Settings::remove_favoris_key(const QString &key)
{
    FavorisTable table(*handle(), group_suffix());
    const QStringList keys = table.keys();
    const bool existed = FavorisTable::is_usable_key(key) && keys.contains(key);
    if (existed)
        table.remove(key);
    if (table.count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return existed;
}
