#pragma once

// Chosen once at start-up, on the main thread, before any audio object
// exists; a value already in the environment (a user's, a test's) stays.
namespace AudioEnvironment {

// SDL's output driver "alsa"; Qt Multimedia's FFmpeg back end, the one
// that records a microphone clip on this platform.
void apply_defaults();

} // namespace AudioEnvironment
