// The time limit of one attempt, as --timeout gives it, and the HTTP limits that follow it.
#pragma once

#include <chrono>

#include "web/http_client.h"

// The time limit of one attempt for --timeout `seconds`; zero for none.
inline std::chrono::milliseconds AttemptLimit(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// The limits on connecting and on an exchange where no byte moves for an attempt limit of
// `attempt`: the same, so that no shorter limit cuts an attempt first; a year for none (zero).
inline std::chrono::milliseconds TransferLimit(std::chrono::milliseconds attempt) {
    return attempt.count() > 0 ? attempt : std::chrono::milliseconds(std::chrono::hours(24 * 365));
}

// Makes the HTTP layer's own limits for every exchange of the process those of --timeout
// `seconds`, for rewrite's one exchange at a time.
inline void UseAttemptTimeout(double seconds) {
    const auto limit = TransferLimit(AttemptLimit(seconds));
    SetHttpTimeouts({limit, limit});
}
