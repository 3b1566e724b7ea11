// The time limit of one attempt, as --timeout gives it, for every exchange of the process.
#pragma once

#include <chrono>

#include "web/http_client.h"

// The time limit of one attempt for --timeout `seconds`; zero for none.
inline std::chrono::milliseconds AttemptLimit(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Makes the HTTP layer's own limits (on connecting, and on an exchange where no byte moves)
// those of --timeout, so that no shorter limit of its own cuts an attempt first; 0 seconds,
// no limit, leaves them a year.
inline void UseAttemptTimeout(double seconds) {
    const auto limit = seconds > 0 ? AttemptLimit(seconds)
                                   : std::chrono::milliseconds(std::chrono::hours(24 * 365));
    SetHttpTimeouts({limit, limit});
}
