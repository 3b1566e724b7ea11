#include "generation/concurrency_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ConcurrencyLimit::Clock;

const Clock::time_point kStart{std::chrono::hours(1)};

// One event fed to a limit: a reply (overload false) or a sign of overload, about a request sent
// at kStart + sentAt.
struct Event {
    Clock::duration sentAt;
    Clock::duration took;
    int inFlight;
    bool overload = false;
    bool filled = true;
    bool busy = false;  // with overload: refused for being full
};

ConcurrencyLimit Fed(const LimitSettings& settings, const std::vector<Event>& events) {
    ConcurrencyLimit limit(settings);
    for (const Event& event : events) {
        if (event.overload) {
            limit.OnOverload(kStart + event.sentAt, kStart + event.sentAt + event.took,
                             event.inFlight, event.busy);
        } else {
            limit.OnReply(event.took, kStart + event.sentAt, event.inFlight, event.filled);
        }
    }
    return limit;
}

std::vector<Event> Repeated(int count, Event event) { return std::vector<Event>(count, event); }

std::vector<Event> Then(std::vector<Event> first, const std::vector<Event>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(ConcurrencyLimitTest, FollowsWhatTheRepliesShow) {
    const LimitSettings settings;  // starts at 16
    const Event quick{0ms, 500ms, 16};
    struct Case {
        const char* name;
        std::vector<Event> events;
        int least;
        int most;
    };
    const std::vector<Case> cases = {
        {"nothing known yet", {}, 16, 16},
        // A round trip of replies at the floor: eight times over.
        {"quick replies of a full limit", Repeated(16, quick), 128, 128},
        // A limit that the batch does not fill says nothing about a larger one.
        {"a limit not filled", Repeated(16, {0ms, 500ms, 3, false, false}), 16, 16},
        // Twice the floor with 32 out: the service got 16 through at a time; a quarter on top,
        // but at most half of the limit goes at once.
        {"queueing", Then(Repeated(16, quick), {{1s, 1000ms, 32}}), 64, 64},
        {"queueing over three round trips",
         Then(Repeated(16, quick), {{1s, 1000ms, 32}, {2s, 1000ms, 32}, {3s, 1000ms, 32}}), 20, 20},
        // A cut never goes below half of the limit for one slow reply.
        {"one very slow reply", Then(Repeated(16, quick), {{1s, 60s, 32}}), 64, 64},
        {"a refusal", Then(Repeated(16, quick), {{1s, 10ms, 0, true}}), 89, 90},
        // Two signals about requests sent before the first cut make one cut.
        {"two refusals of one round trip",
         Then(Repeated(16, quick), {{1s, 10ms, 0, true}, {1s + 5ms, 10ms, 0, true}}), 89, 90},
        {"refusals of two round trips",
         Then(Repeated(16, quick), {{1s, 10ms, 0, true}, {2s, 10ms, 0, true}}), 62, 63},
        // Refused for being full with 10 out: the service takes 9; beyond that the limit grows
        // an eighth as fast.
        {"refused for being full", Then(Repeated(16, quick), {{1s, 10ms, 10, true, true, true}}), 9,
         9},
        {"slow growth past where it was refused",
         Then(Then(Repeated(16, quick), {{1s, 10ms, 10, true, true, true}}),
              Repeated(90, {2s, 500ms, 9})),
         10, 10},
        // Once cut, it grows by one per round trip of replies.
        {"growth after a cut",
         Then(Then(Repeated(16, quick), {{1s, 10ms, 0, true}}), Repeated(90, {2s, 500ms, 89})), 90,
         90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int value = Fed(settings, c.events).Value();
        EXPECT_GE(value, c.least);
        EXPECT_LE(value, c.most);
    }
}

TEST(ConcurrencyLimitTest, StaysWithinItsBoundsAndAFixedLimitStays) {
    LimitSettings bounded;
    bounded.most = 40;
    EXPECT_EQ(Fed(bounded, Repeated(64, {0ms, 500ms, 40})).Value(), 40);
    LimitSettings low;
    low.least = 3;
    std::vector<Event> refusals;
    for (int i = 0; i < 30; ++i) refusals.push_back({std::chrono::seconds(i), 1ms, 0, true});
    EXPECT_EQ(Fed(low, refusals).Value(), 3);

    LimitSettings fixed;
    fixed.fixed = 5;
    EXPECT_EQ(Fed(fixed, Then(Repeated(64, {0ms, 1ms, 5}), refusals)).Value(), 5);
}

TEST(ConcurrencyLimitTest, AServiceSlowerForGoodIsNotTakenForAQueue) {
    // The floor is 100 ms; from then on every reply takes 400 ms whatever is in flight. After a
    // stretch of them the floor follows, and the limit grows again instead of shrinking.
    LimitSettings settings;
    settings.initial = 8;
    std::vector<Event> events = Repeated(8, {0ms, 100ms, 8});
    for (int i = 0; i < 600; ++i) events.push_back({std::chrono::seconds(1 + i), 400ms, 16});
    const ConcurrencyLimit limit = Fed(settings, events);
    EXPECT_EQ(limit.Floor(), 400ms);
    EXPECT_GE(limit.Value(), 12);
}

}  // namespace
