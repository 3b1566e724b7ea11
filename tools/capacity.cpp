#include "tools/capacity.h"

#include <algorithm>

namespace standin {

namespace {

// Raises `most` to `value` when it is higher; called under the writers' lock, so a plain
// load and store cannot lose a higher value.
void RaiseTo(std::atomic<std::uint64_t>& most, std::size_t value) {
    if (value > most.load(std::memory_order_relaxed)) {
        most.store(value, std::memory_order_relaxed);
    }
}

}  // namespace

std::string CountsJson(const CapacityCounts& counts) {
    return "{\"served\":" + std::to_string(counts.served) +
           ",\"refused\":" + std::to_string(counts.refused) +
           ",\"busiest\":" + std::to_string(counts.busiest) +
           ",\"queued\":" + std::to_string(counts.queued) + "}";
}

Capacity::Capacity(std::size_t width, std::size_t refuseBeyond)
    : width_(width), refuseBeyond_(refuseBeyond) {}

Capacity::Entry Capacity::Enter() {
    std::unique_lock lock(mutex_);
    if (stopped_) return Entry::Stopped;
    if (refuseBeyond_ > 0 && working_ + waiting_.size() >= refuseBeyond_) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return Entry::Refused;
    }
    // Nobody overtakes those already in line, even when a turn is free for a moment.
    if (width_ == 0 || (working_ < width_ && waiting_.empty())) {
        ++working_;
        RaiseTo(busiest_, working_);
        return Entry::Work;
    }
    Waiter self;
    waiting_.push_back(&self);
    RaiseTo(queued_, waiting_.size());
    self.wake.wait(lock, [&] { return self.granted || stopped_; });
    if (self.granted) return Entry::Work;
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &self));
    return Entry::Stopped;
}

void Capacity::Leave() {
    std::scoped_lock lock(mutex_);
    served_.fetch_add(1, std::memory_order_relaxed);
    if (stopped_ || waiting_.empty()) {
        --working_;
        return;
    }
    // The turn passes straight to the first in line, so the number worked on stays the same.
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->wake.notify_one();
}

void Capacity::Stop() {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
    for (Waiter* waiter : waiting_) waiter->wake.notify_one();
}

void Capacity::Restart() {
    std::scoped_lock lock(mutex_);
    stopped_ = false;
}

CapacityCounts Capacity::Counts() const {
    return {served_.load(std::memory_order_relaxed), refused_.load(std::memory_order_relaxed),
            busiest_.load(std::memory_order_relaxed), queued_.load(std::memory_order_relaxed)};
}

}  // namespace standin
