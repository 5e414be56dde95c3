#pragma once

#include <QString>

#include <atomic>
#include <functional>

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
    Keep,     // never replaced: publishing fails and the file there stays
    Replace,  // replaced in one step (the user chose to replace it)
    Renumber, // never replaced: the first free "<base> (2).<suffix>", "(3)" ... is taken
};

// Syncs `working`'s data, renames it to `target` and syncs the folder.
// False (logged) when any step fails; `working` is then left to the caller,
// and errno tells why (EEXIST: the name is taken). `named`, when given,
// receives the name the file took (another than `target` with Renumber).
bool publish(const QString &working, const QString &target, Existing existing, QString *named = nullptr);

// Syncs a whole file's data (one kept under its working name, to be packed
// from). False, errno telling why, when the file system refuses it.
bool sync(const QString &path);

// The numbered name `n` (2 and up) beside `target`.
QString numbered_name(const QString &target, int n);

// What one try of a name gave.
enum class NameTry {
    Taken, // something stands under it: the next name is tried
    Done,  // the name is the one: the tries end
    Failed // a failure that another name would not mend: the tries end
};
// The one way a free name is found: `target`, then its numbered names
// "<base> (2).<suffix>" up to "(999)", each numbered one passed through
// `form` when given (a road that writes its names in a form of its own),
// until `attempt` takes one (returned). Empty when it failed or all are
// taken; errno is then what the last try left.
QString first_free(const QString &target, const std::function<NameTry(const QString &)> &attempt,
                   const std::function<QString(const QString &)> &form = nullptr);

// `target` when nothing stands under it, else the first free numbered
// name beside it (in `form`, when given); empty when none of them is.
QString free_name(const QString &target, const std::function<QString(const QString &)> &form = nullptr);

// True when a write that failed did so because its file system is full
// (or the user's quota, or the file's size limit, is reached): errno as the
// write left it.
bool is_out_of_space(int error_number);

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
