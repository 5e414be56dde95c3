#include "settings/Settings.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/OwnerOnlyFile.h"
#include "connection/import_previous_edition_settings.h"
#include "settings/FavorisTable.h"
#include "settings/StoreHeld.h"
#include "settings/StoreOnDisk.h"
#include "settings/StoreView.h"
#include "app/DiskWriter.h"
#include "app/ThreadRelease.h"
#include "settings/StoreWriteFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

QString favoris_group_suffix(const QString &name)
{
    // Exact names: a user's group called "Défaut Nord" is a group of its own,
    // not the default one.
    if (name == QStringLiteral("Défaut"))
        return QString();
    if (name == QStringLiteral("Tous les groupes"))
        return QStringLiteral("all");
    return name;
}

namespace {
// Every handle on the store is written and checked as it goes (its owner may
// have done so already: nothing is left then). Qt's own write at a handle's
// end says no failure, and what it could not write would go with its cache
// of a large store.
class CheckedStoreHandle : public QSettings
{
public:
    CheckedStoreHandle(const QString &path, QSettings::Format format)
        : QSettings(path, format), m_first(StoreWriteFailure::handle_opened(fileName()))
    {
    }
    CheckedStoreHandle(const QString &organization, const QString &application)
        : QSettings(organization, application), m_first(StoreWriteFailure::handle_opened(fileName()))
    {
    }
    ~CheckedStoreHandle() override { StoreWriteFailure::handle_closing(*this, "write"); }
    // No other handle of the process was open on the store: Qt's cache of
    // the file may have dropped what the program keeps.
    bool is_first() const { return m_first; }

private:
    const bool m_first;
};
} // namespace

QSettings *Settings::open_handle()
{
    Http_singleton *hs = Http_singleton::instance();
    CheckedStoreHandle *handle = hs->is_standalone()
        ? new CheckedStoreHandle(hs->get_config_file_path(), QSettings::IniFormat)
        : new CheckedStoreHandle(hs->get_organization_name(), hs->get_application_name());
    make_store_private(handle->fileName());
    StoreWriteFailure::sweep_leftovers(handle->fileName());
    // The handles open at once share Qt's cache of the file, which holds
    // what the first was given back: a page of a thousand favourites opens
    // a thousand of them.
    if (handle->is_first())
        StoreWriteFailure::restore_pending(*handle);
    return handle;
}

void Settings::write_kept_changes_at_end()
{
    // Nothing kept, no handle: opening one waits for a write still running
    // on another thread (a window's place on a slow disk), past the quit.
    if (!StoreWriteFailure::instance()->has_any_pending())
        return;
    // By the store's writer, after what it was handed before, and waited
    // for in what the quit's share for the disk leaves: the GUI thread
    // never waits on the store's syncs past it.
    store_writer().post(QStringLiteral("kept changes"), [] {
        std::unique_ptr<QSettings> handle(open_handle());
        StoreWriteFailure::write_at_end(*handle);
    });
    if (!store_writer().wait_idle(ReleasedThreads::disk_share()))
        log("[WARN] Settings :: write_kept_changes_at_end :: the store's write did not end within the quit's share "
            "for the disk, given up (the file stays as it was)");
}

void Settings::make_store_private(const QString &path)
{
    // The store holds the favourites' enciphered passwords. Made owner-only
    // before its writes (they keep the mode of the file they replace), an
    // existing 0644 one tightened, and one removed meanwhile made again so:
    // checked at every opening (one open and stat), a failure said once.
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int error = OwnerOnlyFile::make_private(path);
    if (error == 0)
        return;
    static std::mutex lock;
    static QSet<QString> said;
    std::lock_guard<std::mutex> guard(lock);
    if (said.contains(path))
        return;
    said.insert(path);
    log(QStringLiteral("[WARN] Settings :: make_store_private :: ") + path + QStringLiteral(" :: ")
        + QString::fromLocal8Bit(std::strerror(error)));
}

Settings::Settings(const QString &group) : m_group(group)
{
    // A timer only: the first use of the store in a packaged install brings
    // the previous edition's settings in, whatever the accessor.
    if (!Http_singleton::instance()->is_standalone())
        schedule_settings_import(favoris_group_suffix(QString()));
}

StoreView *Settings::handle() const
{
    // Opened at the first accessor that needs it, with its one check of
    // the file (the accessors of the window's place, the render mode and
    // the camera strips read the held store at once).
    if (!m_settings)
        const_cast<Settings *>(this)->open();
    return m_settings;
}

QString Settings::group_suffix() const
{
    handle();
    return m_groupSuffix;
}

void Settings::open()
{
    const QString group = m_group;
    m_settings = new StoreView;

    if (!group.isEmpty() && get_global_favorites_groupnames().contains(group)) {
        const bool defaultGroup = group == QStringLiteral("Default") || group == QStringLiteral("Défaut");
        m_groupSuffix = defaultGroup ? QString() : group;
    } else {
        m_groupSuffix = get_global_favorites_current_groupname();
    }
    // The suffix becomes part of settings paths: a separator in it would
    // reach into other sections of the file.
    if (m_groupSuffix.contains(QLatin1Char('/')) || m_groupSuffix.contains(QLatin1Char('\\'))) {
        log(QStringLiteral("[ERROR] Settings :: Settings :: group name used as a path refused : ") + m_groupSuffix);
        m_groupSuffix.clear();
    }
}

Settings::~Settings()
{
    // What the view changed goes to the store's writer.
    delete m_settings;
}


QVariant Settings::read(const QStringList &groups, const QString &key, const QVariant &fallback)
{
    for (const QString &g : groups)
        handle()->beginGroup(g);
    const QVariant value = handle()->value(key, fallback);
    for (qsizetype i = 0; i < groups.size(); ++i)
        handle()->endGroup();
    return value;
}

void Settings::write(const QStringList &groups, const QString &key, const QVariant &value)
{
    for (const QString &g : groups)
        handle()->beginGroup(g);
    handle()->setValue(key, value);
    for (qsizetype i = 0; i < groups.size(); ++i)
        handle()->endGroup();
    // One key, one whole change: handed to the writer now.
    handle()->sync("write");
}

QStringList Settings::get_global_favorites_groupnames()
{
    QStringList names = read({QStringLiteral("global_favorites")}, QStringLiteral("global_favorites_groupnames"),
                             QStringList())
                            .toStringList();
    if (!names.contains(QStringLiteral("Défaut")))
        names.prepend(QStringLiteral("Défaut"));
    return names;
}

void Settings::set_global_favorites_groupnames(const QStringList &names)
{
    QStringList kept;
    QStringList dropped;
    for (const QString &name : names) {
        if (name == QStringLiteral("Défaut") || is_valid_global_group_name(name)) {
            kept << name;
        } else {
            log(QStringLiteral("[ERROR] Settings :: set_global_favorites_groupnames :: refused group name : ") + name);
            dropped << name;
        }
    }
    write({QStringLiteral("global_favorites")}, QStringLiteral("global_favorites_groupnames"), kept);
    for (const QString &name : std::as_const(dropped))
        move_dropped_group_favourites(name, kept);
}

void Settings::move_dropped_group_favourites(const QString &name, const QStringList &kept)
{
    // The empty name is the default group itself. A name whose first part
    // is empty or a listed group's would address that group's favourites.
    QString normalised = name;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString head = normalised.section(QLatin1Char('/'), 0, 0);
    if (name.isEmpty() || head.isEmpty() || (normalised.contains(QLatin1Char('/')) && kept.contains(head)))
        return;

    if (get_global_favorites_current_groupname() == name)
        set_global_favorites_current_groupname(QString());

    CallHandle call = open_call_handle();
    FavorisTable source(*call, name);
    const QStringList keys = source.keys();
    if (keys.isEmpty())
        return;
    FavorisTable target(*call, QString());
    const QStringList defaultGroups = [&] {
        Settings defaults(QStringLiteral("Défaut"));
        return defaults.get_favoris_group_names();
    }();

    QStringList taken = target.keys();
    int nextId = target.max_id() + 1;
    QList<QPair<QString, QString>> moved; // source key, target key
    for (const QString &key : keys) {
        QString newKey;
        int newId = -1;
        if (key.count(QLatin1Char('-')) >= 2) {
            const QString rest = key.section(QLatin1Char('-'), 1);
            while (taken.contains(QString::number(nextId) + QLatin1Char('-') + rest))
                ++nextId;
            newId = nextId++;
            newKey = QString::number(newId) + QLatin1Char('-') + rest;
        } else if (!taken.contains(key)) {
            newKey = key; // the older plain form keeps its key
        } else {
            log(QStringLiteral("[WARN] Settings :: set_global_favorites_groupnames :: ") + key
                + QStringLiteral(" already in the default group, left in group ") + name);
            continue;
        }
        for (const QString &valueName : source.value_names(key))
            target.set_value(newKey, valueName, source.value(key, valueName));
        if (newId >= 0)
            target.set_value(newKey, QStringLiteral("0"), newId);
        // Favourite groups of the dropped group exist in the default one
        // only when it has one of that name; the list repairs place the rest.
        if (!defaultGroups.contains(target.group(newKey)))
            target.set_value(newKey, QStringLiteral("serv_group"), QString());
        target.remove_value(newKey, QStringLiteral("serv_group_position"));
        taken << newKey;
        moved.append({key, newKey});
    }

    // The copies and the originals' removal reach the file in one write that
    // replaces it whole (the store's writer), or not at all: a refused
    // write loses nothing, the program keeping the move for a later one.
    for (const auto &pair : std::as_const(moved))
        source.remove(pair.first);
    log(QStringLiteral("[INFO] Settings :: set_global_favorites_groupnames :: %1 favourites of group %2 moved to Défaut")
            .arg(moved.size())
            .arg(name));
}

QString Settings::get_global_favorites_current_groupname()
{
    return read({QStringLiteral("global_favorites")}, QStringLiteral("global_favorites_current_groupname"), QString())
        .toString();
}

void Settings::set_global_favorites_current_groupname(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        log(QStringLiteral("[ERROR] Settings :: set_global_favorites_current_groupname :: refused group name : ")
            + name);
        return;
    }
    write({QStringLiteral("global_favorites")}, QStringLiteral("global_favorites_current_groupname"), name);
}

QStringList Settings::get_favoris_group_names()
{
    QStringList names;
    handle()->beginGroup(QStringLiteral("favoris_group") + group_suffix());
    const QStringList children = handle()->childGroups();
    for (const QString &child : children) {
        handle()->beginGroup(child);
        names << handle()->value(QStringLiteral("group_name"), child).toString();
        handle()->endGroup();
    }
    handle()->endGroup();
    return names;
}

QString Settings::encode_password(const QString &text)
{
    QString encoded = QString::fromLatin1(text.toUtf8().toBase64());
    std::reverse(encoded.begin(), encoded.end());
    return encoded;
}

QString Settings::decode_password(const QString &text)
{
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    QByteArray bytes = QByteArray::fromBase64(reversed.toLatin1());
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

void Settings::schedule_settings_import(const QString &suffix)
{
    static std::atomic<bool> scheduled{false};
    if (scheduled.exchange(true))
        return;
    QTimer::singleShot(0, [suffix] { import_previous_edition_settings(suffix); });
}

QRect Settings::get_window_geometry()
{
    const QStringList g{QStringLiteral("geometry")};
    const int x = held(g, QStringLiteral("x"), 0).toInt();
    const int y = held(g, QStringLiteral("y"), 0).toInt();
    const int width = held(g, QStringLiteral("width"), -1).toInt();
    const int height = held(g, QStringLiteral("height"), -1).toInt();
    return QRect(x, y, width, height);
}

void Settings::set_window_geometry(int x, int y, int width, int height, bool maximized)
{
    if (hold_window_place(QRect(x, y, width, height), maximized))
        StoreHeld::write_later();
}

bool Settings::hold_window_place(const QRect &place, bool maximized)
{
    // A place the store holds already is not written again: a window's
    // close (a quit) where it was costs no synced write, which on a slow
    // disk (two syncs: the store's lock and the store) outlasts the quit.
    const QString g = QStringLiteral("geometry/");
    bool changed = StoreHeld::hold(g + QStringLiteral("x"), place.x());
    changed = StoreHeld::hold(g + QStringLiteral("y"), place.y()) || changed;
    changed = StoreHeld::hold(g + QStringLiteral("width"), place.width()) || changed;
    changed = StoreHeld::hold(g + QStringLiteral("height"), place.height()) || changed;
    changed = StoreHeld::hold(g + QStringLiteral("maximized"), maximized) || changed;
    return changed;
}

bool Settings::get_window_maximized()
{
    return held({QStringLiteral("geometry")}, QStringLiteral("maximized"), true).toBool();
}

QString Settings::get_hardware_decoder()
{
    return held({QStringLiteral("hardware_decode")}, QStringLiteral("hardware_decoder"), QString()).toString();
}

void Settings::set_hardware_decoder(const QString &mode)
{
    hold({QStringLiteral("hardware_decode")}, QStringLiteral("hardware_decoder"), mode);
    StoreHeld::write_later();
}

bool Settings::get_use_system_proxy()
{
    return held({QStringLiteral("network_proxy")}, QStringLiteral("use_system_proxy"), false).toBool();
}

void Settings::set_use_system_proxy(bool use)
{
    hold({QStringLiteral("network_proxy")}, QStringLiteral("use_system_proxy"), use);
    StoreHeld::write_later();
}

namespace {
// The key as a handle names it from the store's root: its groups and key
// joined, runs of '/' made one and none at either end (a strip named by its
// server's address, "https://...", is one group "https:" and the rest).
QString held_key(const QStringList &groups, const QString &key)
{
    QStringList parts = groups;
    parts.append(key);
    QStringList kept;
    for (const QString &part : std::as_const(parts))
        for (const QString &piece : part.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            kept.append(piece);
    return kept.join(QLatin1Char('/'));
}
} // namespace

QVariant Settings::held(const QStringList &groups, const QString &key, const QVariant &fallback)
{
    return StoreHeld::value(held_key(groups, key), fallback);
}

void Settings::hold(const QStringList &groups, const QString &key, const QVariant &value)
{
    StoreHeld::hold(held_key(groups, key), value);
}

DiskWriter &Settings::store_writer()
{
    // Never destroyed: a write may be handed while the process ends.
    static DiskWriter *one = new DiskWriter(QStringLiteral("settings store writer"));
    return *one;
}

QStringList Settings::strip_groups(const QString &strip) const
{
    return {QStringLiteral("bandeau"), strip, QStringLiteral("visu_bandeau")};
}

QStringList Settings::camera_groups(const QString &strip, int n) const
{
    return strip_groups(strip) << QStringLiteral("camera") + QString::number(n);
}

int Settings::get_bandeau_ActiveCams(const QString &strip)
{
    log(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + strip);
    return held(strip_groups(strip), QStringLiteral("bandeau_nb_active_cam"), 0).toInt();
}

int Settings::get_bandeau_orientation(const QString &strip)
{
    return held(strip_groups(strip), QStringLiteral("bandeau_orientation"), 0).toInt();
}

int Settings::get_bandeau_qualite(const QString &strip)
{
    return held(strip_groups(strip), QStringLiteral("bandeau_qualite"), 0).toInt();
}

int Settings::get_bandeau_top(const QString &strip)
{
    return held(strip_groups(strip), QStringLiteral("bandeau_top"), 1).toInt();
}

int Settings::get_bandeau_overlay(const QString &strip)
{
    return held(strip_groups(strip), QStringLiteral("bandeau_overlay"), 1).toInt();
}

int Settings::get_bandeau_motion(const QString &strip)
{
    return held(strip_groups(strip), QStringLiteral("bandeau_motion"), 0).toInt();
}

void Settings::set_bandeau_config(const QString &strip, int nbActiveCam, int orientation, int qualite, int top,
                                  int overlay, int motion)
{
    const QStringList g = strip_groups(strip);
    hold(g, QStringLiteral("bandeau_nb_active_cam"), nbActiveCam);
    hold(g, QStringLiteral("bandeau_orientation"), orientation);
    hold(g, QStringLiteral("bandeau_qualite"), qualite);
    hold(g, QStringLiteral("bandeau_top"), top);
    hold(g, QStringLiteral("bandeau_overlay"), overlay);
    hold(g, QStringLiteral("bandeau_motion"), motion);
    StoreHeld::write_later();
}

void Settings::set_bandeau_camera(const QString &strip, int n, const QString &name, const QString &id, int index)
{
    const QStringList g = camera_groups(strip, n);
    hold(g, QStringLiteral("bandeau_camera_name"), name);
    hold(g, QStringLiteral("bandeau_camera_id"), id);
    hold(g, QStringLiteral("bandeau_camera_index"), index);
    StoreHeld::write_later();
}

int Settings::get_bandeau_camera_index(const QString &strip, int n)
{
    return held(camera_groups(strip, n), QStringLiteral("bandeau_camera_index"), 0).toInt();
}

int Settings::get_bandeau_camera_id(const QString &strip, int n)
{
    const QStringList g = camera_groups(strip, n);
    held(g, QStringLiteral("bandeau_camera_name"), QString());
    return held(g, QStringLiteral("bandeau_camera_id"), -1).toInt();
}

void Settings::set_bandeau_geometry(const QString &strip, int x, int y, int width, int height)
{
    const QStringList g{QStringLiteral("bandeau"), strip, QStringLiteral("geometry")};
    hold(g, QStringLiteral("x"), x);
    hold(g, QStringLiteral("y"), y);
    hold(g, QStringLiteral("width"), width);
    hold(g, QStringLiteral("height"), height);
    StoreHeld::write_later();
}

QRect Settings::get_bandeau_geometry(const QString &strip)
{
    const QStringList g{QStringLiteral("bandeau"), strip, QStringLiteral("geometry")};
    return QRect(held(g, QStringLiteral("x"), 0).toInt(), held(g, QStringLiteral("y"), 0).toInt(),
                 held(g, QStringLiteral("width"), -1).toInt(), held(g, QStringLiteral("height"), -1).toInt());
}

int Settings::get_debug()
{
    return read({}, QStringLiteral("debug"), 0).toInt();
}

void Settings::set_debug(int level)
{
    write({}, QStringLiteral("debug"), level);
}

QStringList Settings::server_params_groups() const
{
    Http_singleton *hs = Http_singleton::instance();
    return {hs->get_server() + QLatin1Char('-') + hs->get_login(), QStringLiteral("params")};
}

int Settings::get_serv_streaming()
{
    return read(server_params_groups(), QStringLiteral("serv_streaming"), -1).toInt();
}

void Settings::set_serv_streaming(int port)
{
    write(server_params_groups(), QStringLiteral("serv_streaming"), port);
}
