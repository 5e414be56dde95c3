#pragma once

#include <QPoint>

#include <cstdint>
#include <cstdlib>
#include <memory>

// Flattens one sector of a round fisheye picture: each output column follows
// one direction from the circle's centre, each row one depth from the rim
// inward. The output buffer is made once per source size; unwrapping a frame
// allocates nothing.
class FisheyeUnwrap
{
public:
    struct View
    {
        float start_angle = 0.0f;
        QPoint p1, p2, p3;
        int d1 = 0, d2 = 0, d3 = 0;
        int chord = 0; // K: distance between the sector's two rim ends
        double inward_cos = 0.0;
        double inward_sin = 0.0;
    };

    // Prepares the state and the BGRA output for a source of this size.
    void setup(int width, int height);

    // The geometry of a view: direction, tilt in percent of the free depth,
    // and sector width, in degrees. Also sets the column steps and the depth.
    View compute_unwrap_view(float view_angle, float tilt_percent, float sector_width);

    // Fills the output from a BGRA source of source_w x source_h pixels; source
    // points outside that picture are skipped.
    void unwrap_frame(const uint8_t *source, int line_size, int source_w, int source_h, const View &view);

    // The rim point at an angle, on an ellipse when the picture is not square.
    QPoint rim_point(double degrees) const;

    int columns() const { return unwrap_columns; }
    int rows() const { return unwrap_rows; }
    int output_line_size() const { return 4 * unwrap_columns; }
    const uint8_t *output() const { return buffer.get(); }
    float angle_step() const { return column_angle_step; }
    float offset_step() const { return column_offset_step; }
    int depth() const { return depth_offset; }
    QPoint centre() const { return unwrap_centre; }

private:
    int unwrap_width = 0;
    int unwrap_height = 0;
    int unwrap_columns = 0;
    int unwrap_rows = 0;
    QPoint unwrap_centre;
    float column_angle_step = 0.0f;
    float column_offset_step = 0.0f;
    int depth_offset = 0;
    // Every canvas gets one at its first picture, fisheye or not, on the GUI
    // thread: zeroed by the allocator (calloc), a large buffer comes as
    // untouched zero pages rather than megabytes written there and then.
    struct Free
    {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> buffer;
};
