// The limited capacity of a real rewriting service, for the stand-in: at most `width` requests
// worked on at once with the rest waiting in arrival order, those beyond `refuseBeyond`
// (worked on and waiting together) turned away at once, and counts of what happened.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace standin {

// What a Capacity has seen since it was made.
struct CapacityCounts {
    std::uint64_t served = 0;   // requests that were worked on, whatever their answer
    std::uint64_t refused = 0;  // requests turned away for finding the service full
    std::uint64_t busiest = 0;  // the most worked on at once
    std::uint64_t queued = 0;   // the most waiting at once
};

// {"served":A,"refused":B,"busiest":C,"queued":D}
std::string CountsJson(const CapacityCounts& counts);

class Capacity {
public:
    // 0 for either: no such limit.
    Capacity(std::size_t width, std::size_t refuseBeyond);
    Capacity(const Capacity&) = delete;
    Capacity& operator=(const Capacity&) = delete;

    enum class Entry {
        Work,     // the request is worked on now
        Refused,  // it found `refuseBeyond` already held and is to be turned away
        Stopped,  // the service stopped before its turn came
    };

    // One request's turn: taken on construction, waiting in line while `width` are worked on,
    // and given up on destruction, when the next in line takes it over.
    class Turn {
    public:
        explicit Turn(Capacity& capacity) : capacity_(capacity), entry_(capacity.Enter()) {}
        ~Turn() {
            if (entry_ == Entry::Work) capacity_.Leave();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Entry entry() const { return entry_; }

    private:
        Capacity& capacity_;
        Entry entry_;
    };

    // Every waiting request, and every one that arrives from now on until Restart, leaves at
    // once with Stopped; requests being worked on keep their turns until they end.
    void Stop();
    void Restart();

    // Reads the counts without waiting for any request.
    CapacityCounts Counts() const;

private:
    // A request in line, woken on its own when its turn is handed to it.
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };

    Entry Enter();
    void Leave();

    const std::size_t width_;
    const std::size_t refuseBeyond_;
    std::mutex mutex_;
    std::size_t working_ = 0;      // guarded by mutex_
    std::deque<Waiter*> waiting_;  // guarded by mutex_; the first is the next to work
    bool stopped_ = false;         // guarded by mutex_
    // Written under mutex_, read without it.
    std::atomic<std::uint64_t> served_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> busiest_{0};
    std::atomic<std::uint64_t> queued_{0};
};

}  // namespace standin
