#pragma once

#include "settings/FavorisInfo.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;
class StoreView;
class FavorisTable;
class DiskWriter;

// Maps a shown favourites group name to the suffix of its settings groups.
QString favoris_group_suffix(const QString &name);

// The INI settings store, one accessor per key. Each accessor opens the
// groups of its key path and closes them before returning, so the view
// never stays inside a group between calls. There is no shared instance:
// components create one when they need it. Every accessor is served from
// the store held in memory (StoreHeld, through a StoreView): none opens a
// handle on the file, and a change is written by the store's writer, never
// on the caller's thread; the start-up migration of every global group
// alone writes through a handle, to say whether the file took it.
class Settings
{
public:
    explicit Settings(const QString &group = QString());
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // A handle opened the same way as the object's own: the portable INI file,
    // or the platform store when the program is installed from a package.
    static QSettings *open_handle();
    // At the program's end: one last write of what the store could not take
    // until now; what still cannot be written is logged as lost.
    static void write_kept_changes_at_end();
    // Owner-only store file: created so, or tightened.
    static void make_store_private(const QString &path);

    QString group_suffix() const;

    // Global favourites groups.
    QStringList get_global_favorites_groupnames();
    // Names this version refuses (reserved, blank, with a separator) are
    // dropped from the list; the favourites of a dropped group move to the
    // default group rather than stay where nothing lists them.
    void set_global_favorites_groupnames(const QStringList &names);
    QString get_global_favorites_current_groupname();
    void set_global_favorites_current_groupname(const QString &name);
    QStringList get_favoris_group_names();

    // Stored form of the old favourite password key.
    static QString encode_password(const QString &text);
    static QString decode_password(const QString &text);

    static void schedule_settings_import(const QString &suffix);

    // The thread that owns the store's file: every write the GUI thread
    // hands over runs there (StoreHeld, a window's place, the kept changes).
    static DiskWriter &store_writer();

    // Main window.
    QRect get_window_geometry();
    void set_window_geometry(int x, int y, int width, int height, bool maximized);
    bool get_window_maximized();
    // The same place in memory, not written yet (StoreHeld::write_held
    // writes it); false when the store held it already.
    static bool hold_window_place(const QRect &place, bool maximized);

    // Web render mode, applied at start-up.
    QString get_hardware_decoder();
    void set_hardware_decoder(const QString &mode);

    bool get_use_system_proxy();
    void set_use_system_proxy(bool use);

    // Camera strips, one group per strip name.
    int get_bandeau_ActiveCams(const QString &strip);
    int get_bandeau_orientation(const QString &strip);
    int get_bandeau_qualite(const QString &strip);
    int get_bandeau_top(const QString &strip);
    int get_bandeau_overlay(const QString &strip);
    int get_bandeau_motion(const QString &strip);
    void set_bandeau_config(const QString &strip, int nbActiveCam, int orientation, int qualite, int top,
                            int overlay, int motion);
    void set_bandeau_camera(const QString &strip, int n, const QString &name, const QString &id, int index);
    int get_bandeau_camera_index(const QString &strip, int n);
    int get_bandeau_camera_id(const QString &strip, int n);
    void set_bandeau_geometry(const QString &strip, int x, int y, int width, int height);
    QRect get_bandeau_geometry(const QString &strip);

    // Favourite servers (Settings_favoris.cpp).
    FavorisInfo get_favoris(const QString &key);
    int get_favoris_id(const QString &key);
    QString get_serv_auto_connect(const QString &key);
    QString get_serv_group(const QString &key);
    QString get_favoris_auto_connect();
    int get_max_favoris_id();
    void renumber_favoris_ids();
    void set_favoris_id(const QString &key, int id);
    int get_max_group_position(const QString &group);
    void renumber_group_positions(const QString &group);
    void insert_favoris(const QString &hostname, const QString &ip, const QString &login, const QString &url,
                        const QString &password);
    void set_favoris(int id, const QString &key, const QString &hostname, const QString &ip, const QString &login,
                     const QString &url, int group_position, const QString &password);
    void remove_favoris(const QString &ip, const QString &login);
    void set_favoris_auto_connect(const QString &key);
    void set_serv_ssl_expiration_date(const QString &key, const QString &date);
    // The certificate accepted for a favourite: its expiry (still written
    // for older readers) and its SHA-256 fingerprint, which silent
    // acceptance requires. 0, or -1 when the favourite or fingerprint is bad.
    int set_serv_ssl_certificate(const QString &key, const QString &date, const QString &sha256Hex);
    QString get_serv_ssl_fingerprint(const QString &key);
    void set_serv_qualite(const QString &qualite);
    QString get_serv_qualite();

    // Favourite groups, lists and their repairs (Settings_groupes.cpp).
    // Operations that can refuse their input return 0, or -1 when refused.
    int get_last_favoris_group();
    // The new group's key, or -1 for a refused name.
    int add_favoris_group(const QString &name);
    void remove_favoris_group(const QString &name);
    QString get_favoris_group_key(const QString &name);
    QString get_group_name(const QString &groupKey);
    void set_group_color(const QString &groupKey, const QString &color);
    QString get_group_color(const QString &groupKey);
    void clear_favoris_groups();
    int add_favoris_to_group(const QString &key, const QString &group, int id);
    int insert_favoris_id(const QString &key, const QString &group, int id);
    int count_favoris_in_group(const QString &group);
    QStringList get_favoris_keys();
    QStringList get_favoris_list_for_group(const QString &group);
    bool check_favoris_id_duplicates(const QString &idText);
    bool has_duplicate_group_positions(const QString &group);
    bool remove_favoris_with_id(const QString &idText);
    bool remove_favoris_key(const QString &key);
    // A name a favourite group may take: not empty or blank, and none of the
    // names that stand for the default group or for every group.
    static bool is_valid_favoris_group_name(const QString &name);
    // Global group names also become part of settings paths: no "/" or "\".
    static bool is_valid_global_group_name(const QString &name);

    // Older plain favourites and their migration (Settings_favoris_plain.cpp).
    void set_favoris_plain(const QString &hostname, const QString &ip, const QString &port, const QString &login,
                           bool https, const QString &url);
    QString replace_favoris_plain(const QString &old_key, const QStringList &values, const QString &url);
    QStringList set_patch_favoris_encrypt_url(const QString &key);
    QString patch_favoris_encrypt(const QString &key);
    // Rewrites in the current form every favourite of this store still in
    // the older plain one (serv_ip, serv_login, ...); returns how many.
    // Current favourites are left as they are, so a second call writes
    // nothing.
    int migrate_plain_favoris();
    // The same for every global group of the store, in one handle and one
    // write of the file; run once at start-up, before any list is shown.
    // How many were rewritten, or -1 when the store could not be written
    // (the older favourites then stay as they were).
    static int migrate_all_plain_favoris();
    // The older favourites of the global groups `suffixes` rewritten inside
    // `handle`, which is then written once, with whatever else it holds
    // (an import's keys). How many, or -1 when the store was not written.
    static int migrate_older_favourites_in(QSettings &handle, const QStringList &suffixes);
    void set_favoris_with_group(const QString &key, const QString &hostname, const QString &ip, const QString &login,
                                const QString &url, const QString &group, const QString &password);

    int get_debug();
    void set_debug(int level);
    int get_serv_streaming();
    void set_serv_streaming(int port);

protected:
    StoreView *handle() const;
    QVariant read(const QStringList &groups, const QString &key, const QVariant &fallback);
    void write(const QStringList &groups, const QString &key, const QVariant &value);
    static QVariant held(const QStringList &groups, const QString &key, const QVariant &fallback);
    static void hold(const QStringList &groups, const QString &key, const QVariant &value);

private:
    // A second view of the store for one favourite operation; what it
    // changed is handed to the store's writer as it ends.
    using CallHandle = std::unique_ptr<StoreView>;
    static CallHandle open_call_handle();
    QStringList patch_favoris_encrypt_url(const QString &key, bool repaired, bool migrated);
    // The older favourites `keys` rewritten in the current form inside one
    // handle's table; nothing is written to disk here.
    static int migrate_plain_in(FavorisTable &table, const QStringList &keys);
    static int migrate_older_favourites(StoreView &handle, const QStringList &suffixes);
    static void write_current_as(FavorisTable &table, const QString &key, int id, const QString &hostname,
                                 const QString &ip, const QString &login, const QString &url, const QString &group,
                                 const QString &password);
    static void write_current(FavorisTable &table, const QString &key, const QString &hostname, const QString &ip,
                              const QString &login, const QString &url, const QString &group,
                              const QString &password);
    void move_dropped_group_favourites(const QString &name, const QStringList &kept);

    QStringList strip_groups(const QString &strip) const;
    QStringList camera_groups(const QString &strip, int n) const;
    QStringList server_params_groups() const;

    void open();

    QString m_group;
    StoreView *m_settings = nullptr;
    QString m_groupSuffix;
};
