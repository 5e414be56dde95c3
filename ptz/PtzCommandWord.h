#pragma once

#include <QString>

// What a direct driver reads in a command's type text before its own forms:
// a stop, one of the page's zoom buttons, the right click, or anything else
// (moves, clicks, areas). A name that says stop only ever stops, whatever
// other word it holds: "zoomstop" holds "zoom" too, so the stop is looked
// for first. Tele zooms in, wide zooms out; the plain buttons zoom until
// their stop (the page sends "zoomstop" on release), the "max" ones go to
// the end of the range.
enum class PtzCommandWord {
    Stop,        // pan, tilt and zoom
    ZoomStop,    // the zoom alone
    ZoomIn,      // "zoomtele"
    ZoomOut,     // "zoomwide"
    ZoomInFull,  // "zoomtelemax"
    ZoomOutFull, // "zoomwidemax", the right click
    UnknownZoom, // another name holding "zoom": nothing is sent for it
    Other,
};

inline PtzCommandWord ptz_command_word(const QString &type)
{
    const auto has = [&type](const char *word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("stop"))
        return has("zoom") ? PtzCommandWord::ZoomStop : PtzCommandWord::Stop;
    if (has("zoomtelemax"))
        return PtzCommandWord::ZoomInFull;
    if (has("zoomwidemax"))
        return PtzCommandWord::ZoomOutFull;
    if (has("zoomtele"))
        return PtzCommandWord::ZoomIn;
    if (has("zoomwide"))
        return PtzCommandWord::ZoomOut;
    if (has("zoom"))
        return PtzCommandWord::UnknownZoom;
    if (has("clic") && has("right"))
        return PtzCommandWord::ZoomOutFull;
    return PtzCommandWord::Other;
}

inline bool ptz_is_stop_word(PtzCommandWord word)
{
    return word == PtzCommandWord::Stop || word == PtzCommandWord::ZoomStop;
}

inline bool ptz_is_zoom_word(PtzCommandWord word)
{
    return word != PtzCommandWord::Other && !ptz_is_stop_word(word);
}
