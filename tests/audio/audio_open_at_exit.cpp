// A device open that waits on a sound server which never answers, left to
// go on when the process ends, as a quit leaves a decoder thread's open.
// Prints "opening" once the open is under way in its thread, then returns
// from main when a line comes on its input.
#include "audio/SdlAudio.h"
#include "StereoPlayback.h"

#include <QString>

#include <SDL2/SDL.h>

#include <cstdio>
#include <thread>

int main()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::thread([] {
        SDL_AudioSpec want = stereo_playback_spec();
        SDL_AudioSpec have{};
        QString error;
        const unsigned device = SdlAudio::open_playback(&want, &have, &error);
        std::printf("open ended: %u\n", device);
        std::fflush(stdout);
    }).detach();
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    return 0;
}
