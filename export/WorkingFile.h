#pragma once

#include <QString>

// The hidden name an export writes under until its output is whole:
// ".<name>.<random>.part" beside `target`, created here and new (O_EXCL),
// so that two exports to one folder or to one chosen name never write into,
// truncate or remove each other's. Empty and closed, with the permissions
// any new file of the user gets. Empty (logged) when the folder refuses it.
namespace WorkingFile {

QString create_beside(const QString &target);

} // namespace WorkingFile
