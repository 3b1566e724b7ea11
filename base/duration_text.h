// A span of time as people read it on a clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace base {

// "m:ss", or "h:mm:ss" from an hour on; a negative span reads as 0:00.
inline std::string DurationText(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buffer[32];
    if (h > 0) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", h, m, s);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", m, s);
    }
    return buffer;
}

}  // namespace base
