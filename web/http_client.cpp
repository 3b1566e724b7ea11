#include "web/http_client.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/no_destructor.h"
#include "base/size_limits.h"
#include "web/http_exchanges.h"

// ClearHttpCookies is with the library, in http_exchanges.cpp.

namespace {

std::atomic<std::int64_t> connectTimeoutMs{kConnectTimeout.count()};
std::atomic<std::int64_t> stallTimeoutMs{kStallTimeout.count()};
std::atomic<std::size_t> replyLimitBytes{base::kMaxReplyBytes};

// How often an exchange looks at a cancel flag that no one wakes it for.
constexpr std::chrono::milliseconds kCancelLook{40};
// How long an exchange waits for its sockets otherwise (the exchanges shorten the wait to their
// own limits): a flag that is raised without a wake-up is still seen within a second.
constexpr std::chrono::milliseconds kLongestWait{1'000};

// The exchanges under way whose cancel flag wakes them, by flag.
struct Wakeable {
    std::mutex mutex;
    std::unordered_multimap<const std::atomic<bool>*, HttpExchanges*> waiting;
};

Wakeable& Wakeables() {
    static base::NoDestructor<Wakeable> wakeables;
    return *wakeables;
}

// Lists `exchanges` under `cancel` (unless null) for as long as it lives.
class WakeRegistration {
public:
    WakeRegistration(const std::atomic<bool>* cancel, HttpExchanges& exchanges) {
        if (cancel == nullptr) return;
        Wakeable& wakeables = Wakeables();
        std::scoped_lock lock(wakeables.mutex);
        entry_ = wakeables.waiting.emplace(cancel, &exchanges);
        listed_ = true;
    }
    ~WakeRegistration() {
        if (!listed_) return;
        Wakeable& wakeables = Wakeables();
        std::scoped_lock lock(wakeables.mutex);
        wakeables.waiting.erase(entry_);
    }
    WakeRegistration(const WakeRegistration&) = delete;
    WakeRegistration& operator=(const WakeRegistration&) = delete;

private:
    bool listed_ = false;
    std::unordered_multimap<const std::atomic<bool>*, HttpExchanges*>::iterator entry_;
};

}  // namespace

void SetHttpTimeouts(const HttpTimeouts& timeouts) {
    connectTimeoutMs = timeouts.connect.count();
    stallTimeoutMs = timeouts.stall.count();
}

HttpTimeouts GetHttpTimeouts() {
    return {std::chrono::milliseconds(connectTimeoutMs.load()),
            std::chrono::milliseconds(stallTimeoutMs.load())};
}

void SetHttpReplyLimit(std::size_t bytes) { replyLimitBytes = bytes; }

std::size_t GetHttpReplyLimit() { return replyLimitBytes.load(); }

std::optional<HttpResponse> PerformHttp(const HttpRequest& request) {
    const HttpTimeouts timeouts = GetHttpTimeouts();
    HttpLimits limits;
    limits.connect = timeouts.connect;
    limits.stall = timeouts.stall;
    limits.replyLimit = GetHttpReplyLimit();
    HttpExchanges exchanges;
    const HttpExchanges::Id id =
        exchanges.Start(request, Bytes(request.body.begin(), request.body.end()), limits);
    if (id == 0) return std::nullopt;
    // Listed before the flag is first looked at: a flag raised after that look wakes the wait
    // that follows it (a wake-up that comes before the wait ends the wait at once).
    const WakeRegistration registration(request.cancelWakes ? request.cancel : nullptr, exchanges);
    const std::chrono::milliseconds wait =
        request.cancel != nullptr && !request.cancelWakes ? kCancelLook : kLongestWait;
    for (;;) {
        // A flag raised before the first Run aborts the exchange before a byte is sent.
        if (request.cancel != nullptr && request.cancel->load()) exchanges.Abort(id);
        std::vector<HttpExchanges::Ended> ended = exchanges.Run(wait);
        if (!ended.empty()) return std::move(ended.front().response);
    }
}

void WakeExchanges(const std::atomic<bool>* cancel) {
    Wakeable& wakeables = Wakeables();
    std::scoped_lock lock(wakeables.mutex);
    const auto [first, last] = wakeables.waiting.equal_range(cancel);
    for (auto entry = first; entry != last; ++entry) entry->second->Wake();
}
