#pragma once

#include <QString>

// The mark a hidden side file (a transfer or an entry on its way to its
// name) carries after its prefix: "<host>-<pid>-". A kill, a power cut or a
// quit that cannot wait leaves such files behind; a later start tells those
// of this machine's dead processes by it and removes them. Another machine
// sharing the folder over the network, or a process still running, keeps its
// own.
namespace SideFileMark {

// This machine's name, with anything but letters, digits and dots as '_'.
QString host();
// "<host>-<pid>-" of this process.
QString own();
// `tail` starts with a mark: true when it is this machine's and its process
// is gone.
bool of_dead_process(const QString &tail);

} // namespace SideFileMark
