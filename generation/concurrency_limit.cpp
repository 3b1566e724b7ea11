#include "generation/concurrency_limit.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// Added per reply while the limit rises: eight times over per round trip, so that a service
// a thousand wide is reached in three round trips from the start.
constexpr double kRisingGain = 7.0;
// A reply slower than the floor by this share, plus the slack, was queued at the service. The
// slack keeps the jitter of a quick service (a floor well under a millisecond) from reading
// as queueing.
constexpr double kQueuedShare = 1.5;
constexpr auto kQueueSlack = 5ms;
// What a refusal, a time-out or a refused connection leaves of the limit.
constexpr double kOverloadShare = 0.7;
// Growth per round trip beyond the ceiling where the service refused for being full.
constexpr double kPastCeilingGain = 0.125;
// A cut for queueing leaves at least this share of the limit, whatever one slow reply says.
constexpr double kLeastQueueShare = 0.5;
// Replies per stretch: the quickest of a stretch becomes the floor when even it was slower
// than the floor allows, so that a service that became slower for good is followed.
constexpr int kStretch = 256;

// The requests queued at the service on top of its width: enough that it never waits for the
// next request, few enough that no request waits long.
double QueueAllowance(double width) { return std::max(2.0, width / 4); }

}  // namespace

ConcurrencyLimit::ConcurrencyLimit(LimitSettings settings)
    : settings_(settings), limit_(settings.fixed > 0 ? settings.fixed : settings.initial) {
    settings_.least = std::max(1, settings_.least);
    settings_.most = std::max(settings_.least, settings_.most);
}

int ConcurrencyLimit::Value() const {
    if (settings_.fixed > 0) return settings_.fixed;
    const double clamped = std::clamp(limit_, static_cast<double>(settings_.least),
                                      static_cast<double>(settings_.most));
    return static_cast<int>(clamped);
}

bool ConcurrencyLimit::Queued(Clock::duration took) const {
    const auto bound = std::chrono::duration_cast<Clock::duration>(floor_ * kQueuedShare);
    return took > bound + kQueueSlack;
}

void ConcurrencyLimit::Cut(double to, Clock::time_point now) {
    const double least = settings_.least;
    limit_ = std::clamp(to, least, std::max(least, limit_));
    rising_ = false;
    roundStart_ = lastCut_;
    lastCut_ = now;
    cutForBusy_ = false;
}

void ConcurrencyLimit::OnReply(Clock::duration took, Clock::time_point sentAt, int inFlight,
                               bool filled) {
    if (!Learning()) return;
    if (floor_ == Clock::duration() || took < floor_) floor_ = took;
    stretchFloor_ = stretchReplies_ == 0 ? took : std::min(stretchFloor_, took);
    if (++stretchReplies_ == kStretch) {
        if (Queued(stretchFloor_)) floor_ = stretchFloor_;
        stretchReplies_ = 0;
    }
    const double limit = std::clamp(limit_, static_cast<double>(settings_.least),
                                    static_cast<double>(settings_.most));
    if (Queued(took)) {
        // Only a request sent after the last cut tells about the limit that the cut left.
        if (sentAt < lastCut_) return;
        // What the service got through at the floor's pace while this request was out (the
        // slack counts as part of the floor: a quick service's time is mostly fixed costs).
        const double width = static_cast<double>(std::max(1, inFlight)) *
                             std::chrono::duration<double>(floor_ + kQueueSlack).count() /
                             std::chrono::duration<double>(took).count();
        const double to = std::max(width + QueueAllowance(width), limit * kLeastQueueShare);
        Cut(to, sentAt + took);
        return;
    }
    // A limit that the batch does not fill says nothing about a larger one.
    if (!filled) return;
    double gain = rising_ ? kRisingGain : 1.0 / limit;
    if (ceiling_ > 0 && limit >= ceiling_) gain *= kPastCeilingGain;
    limit_ = std::min(static_cast<double>(settings_.most), limit + gain);
    if (ceiling_ > 0 && limit_ > ceiling_ + 1) ceiling_ = limit_ - 1;
}

void ConcurrencyLimit::OnOverload(Clock::time_point sentAt, Clock::time_point now, int inFlight,
                                  bool busy) {
    if (!Learning()) return;
    if (sentAt < lastCut_) {
        // Requests that went out together come back refused together: each one of the round
        // trip that the last cut was for shows the service full one lower.
        if (busy && cutForBusy_ && sentAt >= roundStart_) {
            limit_ = std::max<double>(settings_.least, limit_ - 1);
            ceiling_ = limit_;
        }
        return;
    }
    const double limit = std::clamp(limit_, static_cast<double>(settings_.least),
                                    static_cast<double>(settings_.most));
    // Refused with `inFlight` out, itself included: the service takes one fewer at most. A
    // limit already below that met a service that has less room now (another client of the
    // account, say), and is cut by a share.
    const double below = static_cast<double>(inFlight - 1);
    const double to =
        busy && below >= settings_.least && below < limit ? below : limit * kOverloadShare;
    Cut(to, now);
    if (busy) {
        ceiling_ = limit_;
        cutForBusy_ = true;
    }
}
