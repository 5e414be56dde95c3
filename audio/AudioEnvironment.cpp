/*
 * Fills in two environment variables independently; one that is set, even to an empty string,
 * keeps its value.
 */
#include "audio/AudioEnvironment.h"

#include <QByteArray>
#include <QtGlobal>

namespace AudioEnvironment {

void apply_defaults()
{
    if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "alsa");
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

} // namespace AudioEnvironment
