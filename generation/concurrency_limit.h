// How many uploads a batch keeps in flight at once, learnt from what the service shows.
//
// Rewriting services serve a few requests per account at once and queue the rest, or refuse
// them (429, 503) beyond their width. The limit starts small and, while replies come back as
// quickly as the quickest seen (nothing queued at the service), grows fast, several times over
// per round trip. Once a reply takes well longer than that floor, the service is queueing: the
// limit drops to what the service got through at the floor's pace (its width: the limit times
// floor / reply time) plus a small queue, so that the service never idles, and from then on grows
// by one per round trip. A refusal, a time-out or a refused connection cuts it by a fixed share.
// A cut applies once per round trip: only a signal about a request sent after the last cut
// counts, as a TCP sender halves its window once per loss event. A service that refuses for
// being full tells where its width ends: the limit drops to just below the uploads in flight
// then and grows past that ceiling only slowly, so that it rarely meets the refusal again.
//
// The object is a plain value fed with events and an injected clock; the upload pool asks it
// before each send.
#pragma once

#include <chrono>
#include <vector>

struct LimitSettings {
    int initial = 16;  // uploads in flight before anything is known
    int least = 1;
    int most = 4096;  // never more, whatever the replies show
    int fixed = 0;    // above 0: the limit stays at this, whatever the service shows
};

class ConcurrencyLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConcurrencyLimit(LimitSettings settings = {});

    // Uploads that may be in flight now.
    int Value() const;
    bool Learning() const { return settings_.fixed <= 0; }

    // A reply that came back from the service and is not a sign of overload, `took` after its
    // request went out at `sentAt` with `inFlight` uploads in flight, itself included. `filled`:
    // the limit was at least half used then, so that the reply tells about it.
    void OnReply(Clock::duration took, Clock::time_point sentAt, int inFlight, bool filled);
    // A sign that the service had more than it takes, for the request that went out at `sentAt`,
    // noticed at `now` with `inFlight` requests out, itself included: `busy`, the service
    // refused it for being full (HTTP 429 or 503), or else a time-out or a refused connection.
    void OnOverload(Clock::time_point sentAt, Clock::time_point now, int inFlight, bool busy);

    // The quickest reply seen lately; zero before the first.
    Clock::duration Floor() const { return floor_; }

private:
    // Whether a reply that took `took` shows the service queueing.
    bool Queued(Clock::duration took) const;
    void Cut(double to, Clock::time_point now);

    LimitSettings settings_;
    double limit_;
    bool rising_ = true;  // growing several times per round trip: no queueing or overload seen yet
    Clock::duration floor_{};
    // The quickest of the replies of the current stretch; it becomes the floor when the stretch
    // ends, so that a service that became slower for good is not taken for a queueing one.
    Clock::duration stretchFloor_{};
    int stretchReplies_ = 0;
    Clock::time_point lastCut_{};
    // Where the service last refused for being full; growth beyond it is slow. 0: none known.
    double ceiling_ = 0;
    // The requests sent from this time until the last cut belong to the round trip that the
    // cut was for; each further refusal for being full among them lowers the limit by one.
    Clock::time_point roundStart_{};
    bool cutForBusy_ = false;
};
