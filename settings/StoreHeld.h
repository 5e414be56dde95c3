#pragma once

#include <QString>
#include <QVariant>

// The settings store as this process holds it in memory, for what the GUI
// thread reads and writes as it goes: the window's place, the render mode,
// the proxy choice, the camera strips. A read is answered from memory; a
// change is made in memory at once and handed to the store's one writer
// (Settings::store_writer), which owns the file: the GUI thread never waits
// for the disk, nor for Qt's cache of the file, which every handle of the
// process shares and which is locked through a write's syncs (seconds each
// on an SD card or a disk busy with recordings).
//
// The file is read (apart from Qt's cache, StoreOnDisk) at the first use,
// and again only when it changed on disk since this process last read or
// wrote it and nothing of the process waits to be written: a write by
// other means (a favourites page's handle, an import) is seen after it.
// Keys are as the store names them from its root ("geometry/x").
namespace StoreHeld {

QVariant value(const QString &key, const QVariant &fallback = QVariant());
// In memory at once; false when the store held that value already (as the
// INI file holds it: text), and nothing is to be written for it.
bool hold(const QString &key, const QVariant &value);
// What was held and not written yet, written by the store's writer.
void write_later();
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
