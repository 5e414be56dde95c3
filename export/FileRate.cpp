#include "export/FileRate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFallbackRate = 25;

} // namespace

AVRational file_rate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return AVRational{kFallbackRate, 1};
    // A hundredth of a picture a second; below one a second, the interval
    // to the millisecond (one picture every 3 s is 1/3).
    if (rate >= 1.0)
        return av_d2q(std::round(rate * 100.0) / 100.0, 1001);
    const double interval_ms = std::max(1.0, std::round(1000.0 / rate));
    return av_d2q(1000.0 / interval_ms, 100000);
}
