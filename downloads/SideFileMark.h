#pragma once

#include <QString>

// The mark a hidden side file (a transfer or an entry on its way to its
// name) carries after its prefix: "<host>-<pid>-". A kill, a power cut or a
// quit that cannot wait leaves such files behind; a later start tells those
// of this machine's dead processes by it and removes them. Another machine
// sharing the folder over the network, or a process still running, keeps its
// own.
//
// A process of another pid namespace (a container or a sandbox on the same
// machine) numbers its processes apart: its pid says nothing here. Its host
// part carries its namespace, so that neither side ever takes the other's
// files for those of a dead process.
namespace SideFileMark {

// This machine's name, with anything but letters, digits and dots as '_';
// followed by ".pidns<inode>" in any pid namespace but the machine's own.
QString host();
// "<host>-<pid>-" of this process.
QString own();
// `tail` is exactly a mark followed by what `rest` accepts whole: true when
// the mark is this machine's (and namespace's) and its process is gone.
// Anything else, a name that merely looks alike included, is not one.
bool of_dead_process(const QString &tail, bool (*rest)(QStringView));

} // namespace SideFileMark
