#pragma once

extern "C" {
#include <libavutil/rational.h>
}

// The frame rate an export file is written at for pictures `rate` a second
// as measured (from index times in milliseconds, or pictures over seconds):
// a whole or fractional rate, never cut to a whole number (12.5 is 25/2,
// not 12), without the noise of the measure (33, 33, 34 ms steps are 30).
// A rate of nothing measured (0 or less) is the system's 25.
AVRational file_rate(double rate);
