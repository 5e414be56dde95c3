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

} // namespace OwnerOnlyFile
