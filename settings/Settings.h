#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// Maps a shown favourites group name to the suffix of its settings groups.
QString favoris_group_suffix(const QString &name);

// The INI settings store, one accessor per key. Each accessor opens the
// groups of its key path and closes them before returning, so the handle
// never stays inside a group between calls. There is no shared instance:
// components create one when they need it.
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

    QString group_suffix() const { return m_groupSuffix; }

    // Global favourites groups.
    QStringList get_global_favorites_groupnames();
    void set_global_favorites_groupnames(const QStringList &names);
    QString get_global_favorites_current_groupname();
    void set_global_favorites_current_groupname(const QString &name);
    QStringList get_favoris_group_names();

    // Stored form of the old favourite password key.
    static QString encode_password(const QString &text);
    static QString decode_password(const QString &text);

    static void schedule_settings_import(const QString &suffix);

    // Main window.
    QRect get_window_geometry();
    void set_window_geometry(int x, int y, int width, int height, bool maximized);
    bool get_window_maximized();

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

    int get_debug();
    void set_debug(int level);
    int get_serv_streaming();
    void set_serv_streaming(int port);

protected:
    QSettings *handle() const { return m_settings; }
    QVariant read(const QStringList &groups, const QString &key, const QVariant &fallback);
    void write(const QStringList &groups, const QString &key, const QVariant &value);

private:
    QStringList strip_groups(const QString &strip) const;
    QStringList camera_groups(const QString &strip, int n) const;
    QStringList server_params_groups() const;

    QSettings *m_settings = nullptr;
    QString m_groupSuffix;
};
