#pragma once

#include <QString>
#include <QStringList>

// The process's one SDL audio subsystem. Decoders run in threads of their
// own and SDL's init is not thread-safe, so they all go through here.
namespace SdlAudio {

// Initialises SDL's audio subsystem once; false (logged) when it cannot.
// After a device open failed it starts it again, driver choice included,
// as soon as no device is open.
bool ensure_initialised();

// The names of SDL's output devices (for the log): read under the lock, so
// that a restart by another thread's open never frees the list being read.
// Empty when SDL's audio is not started.
QStringList playback_device_names();

// Open and close through here, so the quit knows when SDL may go.
unsigned open_playback(const void *wanted_spec, void *obtained_spec, QString *error);
void close_playback(unsigned device);

// At the process's end: waits up to wait_ms for open devices to close, then
// shuts SDL down unless a device is still open or opening, which SDL's
// shut-down would pull from under its thread. Never waits longer on an open
// that holds SDL. After Done, the next open starts SDL again.
enum class QuitResult { Done, StillOpening, StillOpen };
QuitResult quit_when_idle(int wait_ms);

} // namespace SdlAudio
