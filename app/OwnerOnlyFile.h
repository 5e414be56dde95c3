#pragma once

#include <QFileDevice>
#include <QString>

#include <sys/types.h>

// A file of this user's only: the settings store, the log, the journals
// (downloads, transmission, hashes) and the lock files beside them hold
// passwords enciphered with a key built into the program, session keys or
// the names of the user's servers and files; no other local user reads them.
namespace OwnerOnlyFile {

// Mode of such a file, for open()/fchmod().
inline constexpr mode_t kMode = 0600;
// The same for QFile/QSaveFile::setPermissions().
inline constexpr QFileDevice::Permissions kPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates `path` empty with kMode when it is missing and takes the group's
// and others' rights from an existing one (a file written 0644 by an earlier
// version). A link is not followed, a file of another user is refused, and
// nothing else is changed. Returns 0,
// or the errno of the step that failed. It never logs: the log file itself
// is made private through it.
int make_private(const QString &path);

// Opens `path` with `flags` (O_CREAT makes a missing file with kMode) the
// same way: no link followed, only a regular file of this user, its group's
// and others' rights taken away. Returns the descriptor, or -1 with *error
// (when given) set to the errno of the step that failed.
int open_private(const QString &path, int flags, int *error = nullptr);

// The open file of `fd` made owner-only: a file written beside a journal
// and renamed over it (the renamed file's mode is the journal's from then on).
// 0 or errno.
int make_open_file_private(int fd);

// A folder of this user's only: made 0700 when missing (with its missing
// parents, as mkpath does), an existing one tightened. A link is not
// followed and another user's folder is refused. 0 or errno.
int make_private_folder(const QString &path);

// Files and folders an earlier version left readable by others under
// `folder` (itself included): every folder and regular file tightened, at
// most `limit` entries, links neither followed nor changed. Returns how many
// were tightened; *failures (when given) counts those that could not be.
int tighten_tree(const QString &folder, int limit = 100000, int *failures = nullptr);

} // namespace OwnerOnlyFile
