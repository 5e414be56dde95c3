#pragma once

#include <QFlags>

// The axes a camera moves along. A continuous move keeps going on its axes
// until a stop of those same axes reaches the camera.
enum class PtzAxis : unsigned { PanTilt = 0x1, Zoom = 0x2, Focus = 0x4 };
Q_DECLARE_FLAGS(PtzAxes, PtzAxis)
Q_DECLARE_OPERATORS_FOR_FLAGS(PtzAxes)

// What one request does to the camera's motion, given with every request a
// driver sends: the axes it sets moving until they are stopped, the axes it
// stops, or nothing lasting (probes, presets, moves that end on their own).
// A move or a stop always names its axes: a zoom stopped alone leaves a pan
// running, and the driver that goes must know it.
class PtzMotion
{
public:
    // Nothing that keeps the camera moving nor stops it.
    static PtzMotion none() { return PtzMotion(PtzAxes(), PtzAxes()); }
    static PtzMotion move(PtzAxes axes) { return PtzMotion(axes, PtzAxes()); }
    static PtzMotion stop(PtzAxes axes) { return PtzMotion(PtzAxes(), axes); }
    // A request that gives a speed to each of the named axes: those whose
    // speed is not zero move, the others stop.
    static PtzMotion speeds(PtzAxes named, PtzAxes moving) { return PtzMotion(moving & named, named & ~moving); }

    PtzAxes moves() const { return m_moves; }
    PtzAxes stops() const { return m_stops; }
    // Only stops: such a request is never replaced by a later one.
    bool is_stop() const { return m_moves.toInt() == 0 && m_stops.toInt() != 0; }

private:
    PtzMotion(PtzAxes moves, PtzAxes stops) : m_moves(moves), m_stops(stops) {}

    PtzAxes m_moves;
    PtzAxes m_stops;
};
