/*
 * Samples a fisheye picture along parallel lines running inward from its rim and writes each line
 * as one output column. setup must come first, since it fixes the centre, radii and buffer that
 * the rest relies on. compute_unwrap_view then returns a View but also leaves the column steps and
 * depth in the object. unwrap_frame combines both, so the View passed to it should come from the
 * latest compute_unwrap_view call.
 */
#include "canvas/FisheyeUnwrap.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kRadians = 3.14159265358979323846 / 180.0;

int distance(const QPoint &a, const QPoint &b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return int(std::sqrt(dx * dx + dy * dy));
}

} // namespace

void FisheyeUnwrap::setup(int width, int height)
{
    if (width <= 0 || height <= 0) {
        // Zero columns and rows make unwrap_frame return at once.
        unwrap_width = unwrap_height = unwrap_columns = unwrap_rows = 0;
        buffer.reset();
        return;
    }
    unwrap_width = unwrap_columns = width;
    unwrap_height = unwrap_rows = height;
    unwrap_centre = QPoint(int(width * 0.5), int(height * 0.5));
    // Frees the old buffer before allocating, so two large buffers never exist together.
    buffer.reset();
    buffer.reset(static_cast<uint8_t *>(std::calloc(size_t(width) * size_t(height), 4)));
    if (!buffer)
        unwrap_columns = unwrap_rows = 0;
}

// Angles run clockwise on screen because y grows downward. For 640x480, 0 degrees gives (640,
// 240), one pixel past the last column, and 90 degrees gives (320, 480).
QPoint FisheyeUnwrap::rim_point(double degrees) const
{
    const double a = degrees * kRadians;
    const int hw = unwrap_width / 2;
    const int hh = unwrap_height / 2;
    return QPoint(int(hw * std::cos(a) + unwrap_centre.x()), int(hh * std::sin(a) + unwrap_centre.y()));
}

FisheyeUnwrap::View FisheyeUnwrap::compute_unwrap_view(float view_angle, float tilt_percent, float sector_width)
{
    View v;
    // Puts view_angle in the middle of the output: a view of 90 with a sector of 60 sweeps the
    // columns from 60 to 120 degrees.
    v.start_angle = view_angle - sector_width / 2.0f;
    v.p1 = rim_point(view_angle - sector_width);
    v.p2 = rim_point(view_angle - sector_width / 2.0f);
    v.p3 = rim_point(view_angle);
    v.d1 = distance(v.p1, unwrap_centre);
    v.d2 = distance(v.p2, unwrap_centre);
    v.d3 = distance(v.p3, unwrap_centre);
    v.chord = distance(v.p3, v.p1);
    // Turning by 180 degrees points from the rim back towards the centre. All columns share this
    // one direction, which is what keeps them parallel.
    v.inward_cos = std::cos((view_angle - 180.0) * kRadians);
    v.inward_sin = std::sin((view_angle - 180.0) * kRadians);
    if (unwrap_columns > 0) {
        column_angle_step = sector_width / float(unwrap_columns);
        column_offset_step = float(v.chord) / float(unwrap_columns);
    }
    const int free_depth = int(v.d2 * 1.25 - v.chord);
    if (free_depth > 0 && tilt_percent > 0)
        depth_offset = int(free_depth * tilt_percent / 100.0f);
    return v;
}

void FisheyeUnwrap::unwrap_frame(const uint8_t *source, int line_size, int source_w, int source_h, const View &v)
{
    if (unwrap_columns < 1 || unwrap_rows < 1 || !source || !buffer)
        return;
    uint8_t *out = buffer.get();
    const int out_line = output_line_size();
    const float half_chord = float(v.chord) / 2.0f;
    const double ic = v.inward_cos;
    const double is = v.inward_sin;
    float theta = v.start_angle;
    for (int i = 0; i < unwrap_columns; ++i) {
        const QPoint rim = rim_point(theta);
        const int m = distance(rim, unwrap_centre);
        // o is the column's distance from the middle of the chord. With 100 columns and a chord of
        // 400 the step is 4, so column 0 gives 200 and column 50 gives 0.
        const int o = i < unwrap_columns / 2 ? int(half_chord - float(i) * column_offset_step)
                                             : int(float(i) * column_offset_step - half_chord);
        // Half the length of the line crossing the circle at offset o: m = 250 and o = 200 give
        // 150. The o < m test keeps the root's argument positive.
        int r = o < m ? int(std::sqrt(double(m) * m - double(o) * o)) : 0;
        // Caps the sampled length at the chord: in the middle column of that example r drops from
        // 250 to 200, so 100 rows advance 4 pixels each.
        if (2 * r > v.chord)
            r = v.chord / 2;
        // w grows linearly with the row: w(j) = int(j * per_row + depth).
        const double per_row = 2.0 * r / double(unwrap_rows);
        uint8_t *column = out + 4 * i;
        for (int j = 0; j < unwrap_rows; ++j) {
            const int w = int(per_row * j + depth_offset);
            const int x = int(rim.x() + w * ic);
            const int y = int(rim.y() + w * is);
            // Rim points can lie just outside the picture. Their output pixels are not written and
            // keep what the buffer held, zero after setup.
            if (x < 0 || y < 0 || x >= source_w || y >= source_h)
                continue;
            std::memcpy(column + size_t(j) * out_line, source + size_t(y) * line_size + 4 * size_t(x), 4);
        }
        theta += column_angle_step;
        if (theta >= 360.0f)
            theta -= 360.0f;
    }
}
