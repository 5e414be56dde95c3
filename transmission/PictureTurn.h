#pragma once

#include "export/FfmpegHandles.h"

// Turns decoded pictures the way their stream asks to be shown. A phone
// films portrait as landscape frames and writes the turn into the
// container's display matrix; a player applies it, and so must a conversion
// that keeps the video, or the evidence is filed on its side.
class PictureTurn
{
public:
    // Clockwise quarter turns (0 to 3) that show `stream` upright, read from
    // its display matrix; 0 without one or for an angle that is not a
    // quarter turn.
    static int quarter_turns(const AVStream *stream);

    explicit PictureTurn(int quarter_turns);

    int turns() const { return m_turns; }
    // A quarter or three-quarter turn swaps width and height.
    bool swaps_sides() const { return m_turns % 2 == 1; }

    // `out` gets `in` turned, as 8-bit YUV 4:2:0; a picture in another
    // format is converted first. False when it cannot be done.
    bool turn(const AVFrame *in, AVFrame *out);

private:
    int m_turns = 0;
    ffmpeg_handles::ScalerPtr m_scaler;
    ffmpeg_handles::FramePtr m_planar;
};
