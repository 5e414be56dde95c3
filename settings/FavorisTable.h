#pragma once

#include "settings/StoreView.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// The favourites of one global group as they lie in the settings file: one
// subgroup per favourite under "favoris" + suffix, keyed "id-ip-login" (or
// "ip-login" for the older plain form), holding the values "0" (id), "1" to
// "5" (enciphered login, name, address, URL, password) and the serv_* marks.
//
// A thin view over a view of the store that the caller owns; every access uses
// full paths, so the handle is never left inside a group.
class FavorisTable
{
public:
    // What the list repairs look at, read once per favourite.
    struct Row
    {
        QString key;
        int id = -1;
        QString id_text;
        QString group;
        QString position_text;
        int position = -1;
    };

    FavorisTable(StoreView &handle, const QString &groupSuffix);

    QString path() const { return m_path; }

    // Favourite keys in the store's order (ascending by key text).
    QStringList keys() const;
    QList<Row> rows() const;
    bool contains(const QString &key) const;

    QVariant value(const QString &key, const QString &name, const QVariant &fallback = QVariant()) const;
    QString text(const QString &key, const QString &name, const QString &fallback = QString()) const;
    void set_value(const QString &key, const QString &name, const QVariant &value);
    void remove_value(const QString &key, const QString &name);
    // Every value name stored under the favourite.
    QStringList value_names(const QString &key) const;
    void remove(const QString &key);

    // Values "1" to "5": each text enciphered on its own with the favourites
    // key. An empty stored text reads as empty without deciphering; one that
    // does not decipher reads as empty as well.
    QString deciphered(const QString &key, const QString &name) const;
    void set_enciphered(const QString &key, const QString &name, const QString &plain);
    // The enciphered values of the current form: "1" to "4" always, "5" only
    // when there is a password.
    void set_enciphered_values(const QString &key, const QString &login, const QString &hostname,
                               const QString &ip, const QString &url, const QString &password);
    static QString encipher(const QString &plain);
    static QString decipher(const QString &stored);

    // "0" read as a decimal integer: -1 when absent, 0 when it is no integer.
    int id(const QString &key) const;
    // "0" read as text: "-1" when absent.
    QString id_text(const QString &key) const;
    QString group(const QString &key) const;
    // "serv_group_position" as integer (-1 absent, 0 no integer) or text ("-1" absent).
    int position(const QString &key) const;
    QString position_text(const QString &key) const;

    // -1 without favourites, else the highest id but never below 0.
    int max_id() const;
    // -1 when no member of the group has a position.
    int max_position(const QString &groupName) const;
    void renumber_ids();
    void renumber_positions(const QString &groupName);
    // How many of `keys` have no id (read as -1).
    int count_missing_ids(const QStringList &keyList) const;

    // Keys made from an address and a login. Both are outside texts: a "/"
    // or "\" would turn the key into a path of nested groups and scatter the
    // favourite's values, so they are replaced by "_" in the key (the values
    // keep the full texts).
    static QString key_part(const QString &text);
    static QString plain_key(const QString &ip, const QString &login);
    static QString current_key(int id, const QString &ip, const QString &login);
    // A key this table may address: not empty and no path separator.
    static bool is_usable_key(const QString &key);
    // The key test of the readers: contains "-", at least two characters.
    static bool is_well_formed_key(const QString &key);

private:
    QString full(const QString &key, const QString &name) const;

    StoreView &m_handle;
    QString m_path;
};
