#pragma once

#include <QString>

#include <atomic>

// How every export puts a file under the name the user chose: the work is
// written under a hidden working name in the destination's own folder,
// ".<name>.<host>-<pid>-<random>.part" (see SideFileMark), made here and new
// (O_EXCL), so that two exports to one folder or to one name never write
// into, truncate or remove each other's. Once whole, publish() syncs its
// data, gives it the name and syncs the folder: a quit, a crash or a power
// cut leaves either the whole file under the name or nothing there, never a
// cut one. What a kill leaves under a working name is removed at a later
// start by sweep(), for processes that are gone only.
namespace WorkingFile {

// Empty and closed, with the permissions any new file of the user gets.
// Empty (logged) when the folder refuses it.
QString create_beside(const QString &target);

// What may stand under the name already.
enum class Existing {
    Keep,    // never replaced: publishing fails and the file there stays
    Replace, // replaced in one step (the user chose to replace it)
};

// Syncs `working`'s data, renames it to `target` and syncs the folder.
// False (logged) when any step fails; `working` is then left to the caller.
bool publish(const QString &working, const QString &target, Existing existing);

enum class Copied { Whole, Stopped, Failed };
// Copies `source` into `working` (made by create_beside), block by block,
// looking at `stop` after each: a copy onto a slow disk (a USB stick, a
// share) ends within one block of a stop. `working` is kept whatever the
// result: publish it, or remove it.
Copied copy_into(const QString &source, const QString &working, const std::atomic<bool> &stop);

// The name beside `path` that says its content is not the whole export:
// "<base>_INCOMPLET.<suffix>".
QString cut_name(const QString &path);

// True when `name` (a file name, no folder) is a working name made by
// create_beside in a process of this machine that is gone, or the temporary
// file libzip made beside such a name.
bool of_dead_process(const QString &name);

// Removes from `folder` (not below it) the working names of processes that
// are gone; those of a running process or of another machine stay. Looks at
// `stop` before each file (the folder may be a share that answers slowly).
// Returns how many went.
int sweep(const QString &folder, const std::atomic<bool> &stop);

} // namespace WorkingFile
