#pragma once

#include <QDateTime>
#include <QString>

class QSettings;

// Favourites carried between machines in ".kwfav" files: INI files holding
// the store's favourites sections with their values exactly as stored
// (enciphered fields stay enciphered).

// Asks for a file, then writes one global group (list empty), one list of
// it, or every global group (suffix "all").
void export_settings(const QString &suffix, const QString &base, const QString &list);
// Asks for a file and merges its favourites into the store.
void import_settings(const QString &suffix, const QString &base);

// The work behind the two dialogs. A file chosen for an export is replaced.
// 0 on success, -1 when the file cannot be written or read, or when it is
// refused. An import the store could not take yet (a full home) gives 1:
// its favourites are kept by the program, shown, and written once the
// store takes a write.
int export_settings_to(const QString &path, const QString &suffix, const QString &base, const QString &list);
int import_settings_from(const QString &path);

// "favoris_export_[suffix_]<yyyyMMddHHmmsszzz>[_list].kwfav" in the
// downloads folder of the home folder, or the home folder itself.
QString proposed_export_path(const QString &suffix, const QString &list, const QDateTime &when);

void copy_settings(const QString &suffix, QSettings &destination, QSettings &source);
void copy_settings(const QString &suffix, QSettings &destination, QSettings &source, const QString &sourceSection,
                   const QString &destinationSection);
void copy_settings(const QString &suffix, QSettings &destination, QSettings &source, const QString &sourceSection,
                   const QString &destinationSection, const QString &list);
