#pragma once

#include <SDL2/SDL.h>

// The output the audio helpers ask SDL for: what the program's live audio
// opens (48 kHz stereo, 16-bit), so a test meets the device as a play does.
inline SDL_AudioSpec stereo_playback_spec()
{
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    return want;
}
