#include "audio/SdlAudio.h"

#include "app/Log.h"

#include <QMutex>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

namespace {

// Never destroyed: a decoder thread left to finish an open that waits on a
// sound server still holds it when the process ends, and a mutex destroyed
// under it would be unlocked after its end.
QMutex &sdl_lock()
{
    static QMutex *const lock = new QMutex;
    return *lock;
}

// The one reference to SDL's audio this takes (SDL counts each init): it
// gives back that one alone, whoever else holds one.
bool g_initialised = false;
// The driver SDL chose at the last init.
QByteArray g_driver;
// An open failed: the next init with no device open starts SDL's audio
// again from the start, its driver chosen again, so that a sound server
// started (or restarted) since is used.
bool g_restart_wanted = false;
// Read without the lock: an open that waits on a sound server holds the
// lock for as long as the server keeps it.
std::atomic<int> g_opening{0}; // inits and opens under way
std::atomic<int> g_open{0};    // devices open

bool init_locked()
{
    if (g_initialised && g_restart_wanted && g_open.load() == 0) {
        log("[INFO] SDL audio :: init :: the last device open failed: audio started again");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_initialised = false;
        if (SDL_WasInit(SDL_INIT_AUDIO) != 0)
            log("[WARN] SDL audio :: init :: audio held elsewhere in the process: its driver is not chosen again");
    }
    if (g_initialised)
        return true;
    g_restart_wanted = false;
    // libasound keeps the configuration it read first, and with it whether
    // its "default" device is the sound server's: read again as SDL's audio
    // starts again, it follows a server started (or gone) since.
    if (g_driver == "alsa" && SDL_WasInit(SDL_INIT_AUDIO) == 0)
        snd_config_update_free_global();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log(QStringLiteral("[ERROR] SDL audio :: init :: ") + QString::fromUtf8(SDL_GetError()));
        return false;
    }
    g_initialised = true;
    const char *driver = SDL_GetCurrentAudioDriver();
    g_driver = QByteArray(driver ? driver : "");
    log(QStringLiteral("[INFO] SDL audio :: init :: driver ") + QString::fromUtf8(driver ? driver : ""));
    return true;
}

} // namespace

namespace SdlAudio {

bool ensure_initialised()
{
    ++g_opening;
    QMutexLocker locker(&sdl_lock());
    const bool ready = init_locked();
    --g_opening;
    return ready;
}

QStringList playback_device_names()
{
    QMutexLocker locker(&sdl_lock());
    QStringList names;
    if (!g_initialised)
        return names;
    // The names point into SDL's list, which a restart frees: copied
    // before the lock goes.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char *name = SDL_GetAudioDeviceName(i, 0);
        names << QString::fromUtf8(name ? name : "");
    }
    return names;
}

unsigned open_playback(const void *wanted_spec, void *obtained_spec, QString *error)
{
    ++g_opening;
    QMutexLocker locker(&sdl_lock());
    if (!init_locked()) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        --g_opening;
        return 0;
    }
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, static_cast<const SDL_AudioSpec *>(wanted_spec),
                                                     static_cast<SDL_AudioSpec *>(obtained_spec), 0);
    if (id == 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        g_restart_wanted = true;
        --g_opening;
        return 0;
    }
    ++g_open;
    --g_opening;
    return id;
}

void close_playback(unsigned device)
{
    if (device == 0)
        return;
    QMutexLocker locker(&sdl_lock());
    SDL_CloseAudioDevice(device);
    --g_open;
}

QuitResult quit_when_idle(int wait_ms)
{
    // Devices of streams already told to stop close within moments.
    QElapsedTimer waited;
    waited.start();
    while (g_opening.load() == 0 && g_open.load() > 0 && waited.elapsed() < wait_ms)
        QThread::msleep(5);
    if (g_opening.load() > 0)
        return QuitResult::StillOpening;
    if (g_open.load() > 0)
        return QuitResult::StillOpen;
    // Never waits on an open that took the lock meanwhile.
    if (!sdl_lock().tryLock(qMax(0, wait_ms - int(waited.elapsed()))))
        return QuitResult::StillOpening;
    const bool idle = g_opening.load() == 0 && g_open.load() == 0;
    if (idle) {
        SDL_Quit();
        g_initialised = false;
    }
    sdl_lock().unlock();
    return idle ? QuitResult::Done : QuitResult::StillOpening;
}

} // namespace SdlAudio
