#include "connection/SettingsImportExport.h"

#include "app/DownloadFolder.h"
#include "app/Log.h"
#include "app/OwnerOnlyFile.h"
#include "export/WorkingFile.h"
#include "settings/Settings.h"
#include "settings/StoreHeld.h"
#include "settings/StoreWriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

const QString kGlobal = QStringLiteral("global_favorites");
const QString kGroupSection = QStringLiteral("favoris_group");
const QString kDefaultName = QStringLiteral("Défaut");
const QString kFavourites = QStringLiteral("favoris");
const QString kImportedMark = QStringLiteral("favoris_imported");

struct DeferredRelease
{
    void operator()(QSettings *handle) const
    {
        // The store's handles write and check themselves at their end.
        handle->deleteLater();
    }
};
using Handle = std::unique_ptr<QSettings, DeferredRelease>;

Handle open_store()
{
    return Handle(Settings::open_handle());
}

void log_line(const QString &text)
{
    log(QStringLiteral("[INFO] Settings Import & Export :: ") + text);
}

// What became of the file the user chose: said either way, a failure never
// left for a success.
void tell(bool failed, const QString &title, const QString &text)
{
    QMessageBox box(failed ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void copy_child(QSettings &destination, QSettings &source, const QString &from, const QString &to,
                const QString &keyLog = QString())
{
    source.beginGroup(from);
    destination.beginGroup(to);
    for (const QString &key : source.allKeys()) {
        if (!keyLog.isEmpty())
            log_line(keyLog + key);
        destination.setValue(key, source.value(key));
    }
    destination.endGroup();
    source.endGroup();
}

// A file may only bring favourites: its other keys (proxy, store, window...)
// never reach the settings.
bool is_favourites_key(const QString &key)
{
    const QString section = key.section(QLatin1Char('/'), 0, 0);
    return section.startsWith(QLatin1String("favoris")) || section == kGlobal;
}

// Qt parses a file's keys only when they are read: its status says a
// malformed file once they were.
// A favourites file of a thousand favourites is some hundred kilobytes; one
// far larger is no favourites file (a video picked by mistake), and is not
// read whole into memory to be merged or imported.
constexpr qint64 kLargestMerged = 32LL * 1024 * 1024;

bool holds_settings(const QString &path)
{
    if (QFileInfo(path).size() > kLargestMerged)
        return false;
    QSettings probe(path, QSettings::IniFormat);
    probe.allKeys();
    return probe.status() == QSettings::NoError;
}

} // namespace

QString proposed_export_path(const QString &suffix, const QString &list, const QDateTime &when)
{
    QString folder = DownloadFolder::path();
    QString name = QStringLiteral("favoris_export_");
    if (!suffix.isEmpty())
        name += suffix + QLatin1Char('_');
    name += when.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (!list.isEmpty())
        name += QLatin1Char('_') + list;
    return folder + name + QStringLiteral(".kwfav");
}

void copy_settings(const QString &, QSettings &destination, QSettings &source)
{
    log_line(QStringLiteral("copy_settings"));
    for (const QString &key : source.allKeys())
        destination.setValue(key, source.value(key));
}

void copy_settings(const QString &suffix, QSettings &destination, QSettings &source, const QString &sourceSection,
                   const QString &destinationSection)
{
    log_line(QStringLiteral("copy_settings with group : ") + sourceSection + QStringLiteral(" to ")
             + destinationSection);
    source.beginGroup(sourceSection);
    destination.beginGroup(destinationSection);
    bool clash = false;
    QStringList names;
    if (destinationSection == kGroupSection + suffix) {
        const QStringList sourceChildren = source.childGroups();
        for (const QString &child : destination.childGroups()) {
            log_line(QStringLiteral("copy_settings with group :: source group ") + child);
            names << destination.value(child + QStringLiteral("/group_name")).toString();
            if (sourceChildren.contains(child)) {
                log_line(QStringLiteral("copy_settings with group :: source group contains ") + child);
                clash = true;
            }
        }
    }
    if (clash) {
        // Lists merge by name: a list the destination already has is kept,
        // any other one is appended after the highest number.
        for (const QString &child : source.childGroups()) {
            if (names.contains(source.value(child + QStringLiteral("/group_name")).toString()))
                continue;
            int next = -1;
            for (const QString &existing : destination.childGroups())
                next = std::max(next, existing.toInt());
            copy_child(destination, source, child, QString::number(next + 1),
                       QStringLiteral("copy_settings + copy diviv_keys"));
        }
    } else {
        for (const QString &key : source.allKeys())
            destination.setValue(key, source.value(key));
    }
    destination.endGroup();
    source.endGroup();
}

void copy_settings(const QString &suffix, QSettings &destination, QSettings &source, const QString &sourceSection,
                   const QString &destinationSection, const QString &list)
{
    log_line(QStringLiteral("copy_settings with 2 group"));
    const bool lists = sourceSection == kGroupSection + suffix;
    const bool favourites = sourceSection == QStringLiteral("favoris") + suffix;
    if (!lists && !favourites)
        return;
    source.beginGroup(sourceSection);
    for (const QString &child : source.childGroups()) {
        log_line(QStringLiteral("copy_settings with 2 group :: open group ") + child);
        // Lists are matched by their exact name: "Quai" must not carry "Quai Nord".
        const QString name = source.value(child + (lists ? QStringLiteral("/group_name")
                                                         : QStringLiteral("/serv_group")))
                                 .toString();
        if (name != list)
            continue;
        log_line(QStringLiteral("copy_settings with 2 group :: open dst_group ") + child);
        source.endGroup();
        copy_child(destination, source, sourceSection + QLatin1Char('/') + child,
                   destinationSection + QLatin1Char('/') + child,
                   favourites ? QStringLiteral("copy_settings with 2 group :: keys : ") : QString());
        source.beginGroup(sourceSection);
    }
    source.endGroup();
}

int export_settings_to(const QString &path, const QString &suffix, const QString &base, const QString &list)
{
    if (path.isEmpty())
        return -1;
    // Written whole under a working name beside the chosen file and given
    // its name only then: a stick that fills up midway leaves the earlier
    // export as it was. A file already there keeps its content, the exported
    // favourites merged into it.
    // An export killed midway left its working name beside the file.
    static const std::atomic<bool> never{false};
    WorkingFile::sweep(QFileInfo(path).absolutePath(), never);
    const QString working = WorkingFile::create_beside(path);
    if (working.isEmpty()) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: export_settings :: cannot create beside ") + path);
        return -1;
    }
    const auto give_up = [&working, &path](const char *why) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: export_settings :: ") + QLatin1String(why)
            + QStringLiteral(" :: ") + path);
        QFile::remove(working);
        return -1;
    };
    // The export holds the favourites' enciphered passwords and addresses
    // with user keys, and lands in the downloads folder by default: made
    // owner-only before it is written (the rewrite keeps the file's mode).
    if (const int error = OwnerOnlyFile::make_private(working)) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: export_settings :: ")
            + QString::fromLocal8Bit(std::strerror(error)));
        return give_up("cannot make the working file private");
    }
    // A link in its place is replaced, never followed; so is a file that
    // holds no settings (the save dialog asked before replacing it).
    const QFileInfo chosen(path);
    if (chosen.isFile() && !chosen.isSymLink() && holds_settings(path)) {
        if (WorkingFile::copy_into(path, working, never) != WorkingFile::Copied::Whole)
            return give_up("cannot copy the earlier file");
    } else if (chosen.exists() || chosen.isSymLink()) {
        log(QStringLiteral("[WARN] Settings Import & Export :: export_settings :: no settings file, replaced :: ")
            + path);
    }
    Handle store = open_store();
    QSettings file(working, QSettings::IniFormat);
    const bool withLists = base.contains(QLatin1String("favoris"));
    if (suffix == QLatin1String("all")) {
        log_line(QStringLiteral("export_settings :: export all groups"));
        const QStringList names = Settings().get_global_favorites_groupnames();
        copy_settings(suffix, file, *store, kGlobal, kGlobal);
        for (QString name : names) {
            if (name.contains(kDefaultName))
                name.clear();
            log_line(QStringLiteral("export_settings :: settings group name :: ") + name);
            copy_settings(suffix, file, *store, base + name, base + name);
            if (withLists)
                copy_settings(suffix, file, *store, kGroupSection + name, kGroupSection + name);
        }
    } else if (!list.isEmpty()) {
        log_line(QStringLiteral("export_settings :: settings_group :: ") + base + QStringLiteral(" // ") + list);
        copy_settings(suffix, file, *store, base + suffix, base, list);
        if (withLists)
            copy_settings(suffix, file, *store, kGroupSection + suffix, kGroupSection, list);
    } else {
        log_line(QStringLiteral("export_settings :: settings_group :: ") + base);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), suffix);
        copy_settings(suffix, file, *store, base + suffix, base + suffix);
        if (withLists)
            copy_settings(suffix, file, *store, kGroupSection + suffix, kGroupSection + suffix);
    }
    file.sync();
    // A stick nearly full may take part of the file with no error said.
    if (file.status() != QSettings::NoError || !StoreWriteFailure::file_holds_all(file))
        return give_up("cannot write");
    if (!WorkingFile::publish(working, path, WorkingFile::Existing::Replace))
        return give_up("cannot give the export its name");
    return 0;
}

void export_settings(const QString &suffix, const QString &base, const QString &list)
{
    log_line(QStringLiteral("export_settings :: global fav :: ") + suffix);
    const QString proposed = proposed_export_path(suffix, list, QDateTime::currentDateTime());
    log_line(QStringLiteral("export_settings :: dirPath + ") + QFileInfo(proposed).path());
    const QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save File"), proposed);
    if (path.isEmpty())
        return;
    if (export_settings_to(path, suffix, base, list) == 0)
        tell(false, QStringLiteral("Exporter les favoris"), QStringLiteral("Favoris exportés dans :\n") + path);
    else
        tell(true, QStringLiteral("Exporter les favoris"),
             QStringLiteral("Les favoris n'ont pas pu être exportés dans :\n") + path
                 + QStringLiteral("\n\nLe dossier est peut-être plein ou protégé en écriture."));
}

int import_settings_from(const QString &path)
{
    if (!QFile::exists(path)) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: no file ") + path);
        return -1;
    }
    // Read whole into memory: a file far larger than any favourites file is
    // no favourites file.
    if (QFileInfo(path).size() > kLargestMerged) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: too large to be favourites ") + path);
        return -1;
    }
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: unreadable file ") + path);
        return -1;
    }
    const QString name = file.value(QStringLiteral("global_favorites/global_favorites_groupname")).toString();
    QStringList fileNames = file.value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList();
    fileNames << name << file.value(QStringLiteral("global_favorites/global_favorites_current_groupname")).toString();
    // Global group names become settings paths: a file naming one that could
    // not be created here is refused whole.
    for (const QString &each : std::as_const(fileNames)) {
        if (each.contains(QLatin1Char('/')) || each.contains(QLatin1Char('\\'))) {
            log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: refused group name"));
            return -1;
        }
    }

    QStringList keys;
    for (const QString &key : file.allKeys()) {
        if (!name.isEmpty() && key.startsWith(kGlobal + QLatin1Char('/')))
            continue;
        // The file's own note of the group it was exported from (empty for
        // the default group): no key of the store.
        if (key == kGlobal + QStringLiteral("/global_favorites_groupname"))
            continue;
        if (is_favourites_key(key))
            keys << key;
        else
            log(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: key left out : ") + key);
    }

    if (!name.isEmpty()) {
        Settings settings;
        QStringList names = settings.get_global_favorites_groupnames();
        if (!names.contains(name)) {
            names << name;
            settings.set_global_favorites_groupnames(names);
            settings.set_global_favorites_current_groupname(name);
        }
    }
    Handle store = open_store();
    log_line(QStringLiteral("copy_settings"));
    QStringList suffixes;
    for (const QString &key : std::as_const(keys)) {
        store->setValue(key, file.value(key));
        const QString section = key.section(QLatin1Char('/'), 0, 0);
        if (section.startsWith(kFavourites) && !section.startsWith(kGroupSection) && section != kImportedMark) {
            const QString suffix = section.mid(kFavourites.size());
            if (!suffixes.contains(suffix))
                suffixes << suffix;
        }
    }
    // Favourites of the older form a file brings are rewritten in the
    // current one at once (the page shows no other), in the same write as
    // the import itself.
    const int migrated = Settings::migrate_older_favourites_in(*store, suffixes);
    if (migrated > 0)
        log_line(QStringLiteral("import_settings :: older favourites rewritten :: ") + QString::number(migrated));
    if (migrated < 0) {
        log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: older favourites not rewritten"));
        return -1;
    }
    const bool refused = StoreWriteFailure::sync(*store, "import_settings");
    // The favourites pages read the store held in memory: read again, with
    // what a refused write left kept.
    StoreHeld::forget();
    if (refused) {
        // What the store could not take is kept by the program, shown at
        // once and written with the next write that goes through.
        if (StoreWriteFailure::instance()->has_pending(store->fileName())) {
            log(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: store not written, "
                               "favourites kept until it is"));
            return 1;
        }
        log(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: store not written"));
        return -1;
    }
    return 0;
}

void import_settings(const QString &, const QString &)
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open File"), QDir::homePath());
    log(QStringLiteral("[INFO] Settings Import & Export :: import_settings + filename") + path);
    if (path.isEmpty())
        return;
    const int imported = import_settings_from(path);
    if (imported == 0)
        tell(false, QStringLiteral("Importer les favoris"), QStringLiteral("Favoris importés depuis :\n") + path);
    else if (imported > 0)
        tell(true, QStringLiteral("Importer les favoris"),
             QStringLiteral("Favoris importés depuis :\n") + path
                 + QStringLiteral("\n\nIls ne sont pas encore enregistrés : le disque est peut-être plein ou protégé "
                                  "en écriture. Ils sont gardés et affichés, et seront enregistrés dès que le disque "
                                  "le permettra."));
    else
        tell(true, QStringLiteral("Importer les favoris"),
             QStringLiteral("Les favoris n'ont pas pu être importés depuis :\n") + path);
}
