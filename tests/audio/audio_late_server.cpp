// The program's own audio set-up in a process of its own, started before
// the sound server: its driver choice (AudioEnvironment) and SDL started as
// the program starts it. Each "play" line opens the output through
// SdlAudio, plays a second of a 440 Hz tone and closes it, then prints
// "played" or "failed: <why>"; any other line ends it.
#include "app/Main.h"
#include "audio/AudioEnvironment.h"
#include "audio/SdlAudio.h"
#include "StereoPlayback.h"

#include <QString>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

namespace {

bool play_tone()
{
    SDL_AudioSpec want = stereo_playback_spec();
    SDL_AudioSpec have{};
    QString error;
    const unsigned device = SdlAudio::open_playback(&want, &have, &error);
    if (device == 0) {
        std::printf("failed: %s\n", error.toLocal8Bit().constData());
        return false;
    }
    std::vector<int16_t> tone(size_t(have.freq) * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / have.freq));
    SDL_QueueAudio(device, tone.data(), Uint32(tone.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(device, 0);
    for (int waited = 0; SDL_GetQueuedAudioSize(device) > 0 && waited < 5000; waited += 10)
        SDL_Delay(10);
    // What the device still holds plays out.
    SDL_Delay(300);
    SdlAudio::close_playback(device);
    std::printf("played\n");
    return true;
}

} // namespace

int main()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    AudioEnvironment::apply_defaults();
    Startup::start_sdl();
    char line[32];
    while (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "play", 4) == 0) {
        play_tone();
        std::fflush(stdout);
    }
    SdlAudio::quit_when_idle(1000);
    return 0;
}
