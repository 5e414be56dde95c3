#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings store as this process holds it in memory, for whatever the
// GUI thread reads and writes as it goes: the window's place, the render
// mode, the proxy choice, the camera strips, the favourites and their
// groups (through StoreView). A read is answered from memory; a change is
// made in memory at once and handed to the store's one writer
// (Settings::store_writer), which owns the file: the GUI thread never waits
// for the disk, nor for Qt's cache of the file, which every handle of the
// process shares and which is locked through a write's syncs (seconds each
// on an SD card or a disk busy with recordings).
//
// The file is read (apart from Qt's cache, StoreOnDisk) at the first use,
// and again only when it changed on disk since this process last read or
// wrote it and nothing of the process waits to be written: a write by
// other means (an import, another process) is seen after it. What a full
// disk refused and the program keeps (StoreWriteFailure) stays shown over
// what is read. Keys are as the store names them from its root
// ("geometry/x").
namespace StoreHeld {

// Read again first when the file changed by other means (a stat).
QVariant value(const QString &key, const QVariant &fallback = QVariant());
// The same check, once, for a view that then reads many values as they are
// held (a page of a thousand favourites costs no stat per value).
void refresh();
QVariant held_value(const QString &key, const QVariant &fallback = QVariant());
bool contains(const QString &key);
// Read again at the next use: a handle of the program wrote the file (an
// import, the start-up migration), whose write may have been refused and
// kept.
void forget();
enum class Children { Groups, Keys, All };
// The groups, keys or every key under `group` ("" for the root), named from
// it, in the store's order, as a handle inside that group lists them.
QStringList children(const QString &group, Children which);
// In memory at once; false when the store held that value already (as the
// INI file holds it: text), and nothing is to be written for it.
bool hold(const QString &key, const QVariant &value);
// `key` and every key under it removed in memory at once ("" for the whole
// store); false when there was nothing to remove.
bool drop(const QString &key);
// What was held and not written yet, written by the store's writer.
void write_later();
// The same once the GUI thread's turn ends (at once on another thread).
void write_soon();
// What write_held did, for what tells of it (a log line says "done" only
// of a write that reached the disk).
enum class Written {
    Nothing, // nothing was waiting
    Whole,
    // Refused (a full or write-protected home): the file is as it was, the
    // changes are kept by the program for a later write.
    Kept,
};
// On the writer's thread: what was held and not written yet, written now
// (apart from Qt's cache of the store: StoreWriteFailure::write_apart).
Written write_held();

} // namespace StoreHeld
