#include "audio/SdlAudio.h"

#include "app/Log.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

#include <SDL2/SDL.h>

namespace {

QMutex &sdl_lock()
{
    static QMutex lock;
    return lock;
}

bool g_initialised = false;
int g_open_devices = 0;
// Devices open or being opened, read without the lock: an open that waits
// on a sound server holds the lock for as long as the server keeps it.
std::atomic<int> g_busy{0};

bool init_locked()
{
    if (g_initialised)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log(QStringLiteral("[ERROR] SDL audio :: init :: ") + QString::fromUtf8(SDL_GetError()));
        return false;
    }
    g_initialised = true;
    const char *driver = SDL_GetCurrentAudioDriver();
    log(QStringLiteral("[INFO] SDL audio :: init :: driver ") + QString::fromUtf8(driver ? driver : ""));
    return true;
}

} // namespace

namespace SdlAudio {

bool ensure_initialised()
{
    ++g_busy;
    QMutexLocker locker(&sdl_lock());
    const bool ready = init_locked();
    --g_busy;
    return ready;
}

bool reinitialise()
{
    QMutexLocker locker(&sdl_lock());
    if (g_open_devices > 0)
        return false;
    if (g_initialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_initialised = false;
    return init_locked();
}

unsigned open_playback(const void *wanted_spec, void *obtained_spec, QString *error)
{
    ++g_busy;
    QMutexLocker locker(&sdl_lock());
    if (!init_locked()) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        --g_busy;
        return 0;
    }
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, static_cast<const SDL_AudioSpec *>(wanted_spec),
                                                     static_cast<SDL_AudioSpec *>(obtained_spec), 0);
    if (id == 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        --g_busy;
        return 0;
    }
    ++g_open_devices;
    return id;
}

void close_playback(unsigned device)
{
    if (device == 0)
        return;
    QMutexLocker locker(&sdl_lock());
    SDL_CloseAudioDevice(device);
    --g_open_devices;
    --g_busy;
}

bool in_use()
{
    return g_busy.load() > 0;
}

QString current_driver()
{
    QMutexLocker locker(&sdl_lock());
    const char *driver = g_initialised ? SDL_GetCurrentAudioDriver() : nullptr;
    return QString::fromUtf8(driver ? driver : "");
}

} // namespace SdlAudio
