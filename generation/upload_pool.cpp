#include "generation/upload_pool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/open_files.h"
#include "generation/output_file.h"
#include "web/http_exchanges.h"
#include "web/web_access.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Descriptors that one upload may hold at once: its socket and, for a moment, the input or the
// output file, or the two ends of a name lookup.
constexpr int kDescriptorsPerUpload = 3;
// Descriptors kept free for the rest of the program (the window, its libraries, the log).
constexpr int kReservedDescriptors = 32;
// How often the loop looks at a cancel flag that nothing wakes it for (one a signal handler
// raises), and its longest wait when nothing is due. Each look costs a pass of the library over
// every exchange under way, which thousands waiting for a slow service make dear; a caller that
// wants a quicker stop calls Stop, which wakes the loop at once.
constexpr auto kCancelLook = 250ms;
constexpr auto kIdleWait = 1000ms;
// The most worker threads, whatever the number of cores.
constexpr unsigned kMostWorkers = 8;

// The uploads that the limit of open files leaves room for, beyond a reserve.
int DescriptorBudget() {
    const long soft = static_cast<long>(std::min<std::uint64_t>(base::OpenFileLimit(), 1 << 24));
    if (soft <= 0) return 1 << 20;
    const long reserve = std::max<long>(kReservedDescriptors, soft / 16);
    return static_cast<int>(std::max<long>(1, (soft - reserve) / kDescriptorsPerUpload));
}

int WorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 2u, kMostWorkers));
}

ScheduleSettings ScheduleOf(const PoolPolicy& policy) {
    ScheduleSettings settings;
    settings.retry = policy.retry;
    settings.refusalsToPause = policy.refusalsToPause;
    settings.cannotConnectToStop = policy.cannotConnectToStop;
    settings.reportAttempts = policy.reportAttempts;
    const int budget = DescriptorBudget();
    settings.limit.most = std::min(settings.limit.most, budget);
    settings.limit.initial = std::min(settings.limit.initial, budget);
    if (policy.maxInFlight > 0) settings.limit.fixed = std::min(policy.maxInFlight, budget);
    return settings;
}

HttpLimits LimitsOf(const PoolPolicy& policy) {
    HttpLimits limits;
    limits.connect = policy.connectTimeout;
    limits.stall = policy.stallTimeout;
    limits.total = policy.attemptTimeout;
    return limits;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

FileOutcome Stopped(const NativePath& input) {
    FileOutcome outcome;
    outcome.input = input;
    outcome.state = FileState::Unprocessed;
    outcome.failure.kind = FailureKind::Stopped;
    return outcome;
}

FileOutcome OutOfMemory(const NativePath& input) {
    FileOutcome outcome;
    outcome.input = input;
    outcome.state = FileState::Failed;
    outcome.failure.kind = FailureKind::OutOfMemory;
    return outcome;
}

}  // namespace

// Everything the pool shares with its threads. The schedule and the queues between the threads
// are guarded by `mutex`; the exchanges are driven by the loop thread alone.
struct UploadPool::State {
    State(PoolPolicy policy, const std::atomic<bool>* cancel)
        : policy(std::move(policy)),
          cancel(cancel),
          limits(LimitsOf(this->policy)),
          schedule(ScheduleOf(this->policy), std::random_device{}()) {}

    // A file read and built into its request, for the loop to send.
    struct Ready {
        FileRef file;
        UploadJob job;
        std::uint64_t ticket = 0;
        std::optional<PreparedUpload> upload;
        std::optional<HttpRequest> request;
        FileOutcome outcome;  // when there is nothing to send
        AttemptEnd end = AttemptEnd::Done;
    };
    // An attempt that ended, for the schedule.
    struct Ended {
        FileRef file;
        FileOutcome outcome;
        UploadSchedule::AttemptFacts facts;
    };
    struct SyncDone {
        int batch = 0;
        bool midway = false;
        int error = 0;
    };
    // An exchange under way, as the loop knows it.
    struct Flight {
        FileRef file;
        UploadJob job;
        PreparedUpload upload;  // its body already handed to the exchange
        std::size_t bytesIn = 0;
    };

    const PoolPolicy policy;
    const std::atomic<bool>* const cancel;
    const HttpLimits limits;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;  // no file pending
    UploadSchedule schedule;
    // Kept in pieces rather than one block: a batch whose outcomes no one takes for a while
    // never holds them twice while the block is moved to a larger one.
    std::deque<FileOutcome> outcomes;
    std::vector<AttemptReport> attempts;
    // To the loop.
    std::vector<Ready> ready;
    std::vector<Ended> ended;
    std::vector<SyncDone> synced;
    bool abortRequested = false;
    std::uint64_t tickets = 0;       // handed out with each file to send
    std::uint64_t abortedBelow = 0;  // files handed out before this ticket were stopped
    bool quit = false;
    // The loop waits, or is about to wait, in HttpExchanges::Run: what is handed to it then
    // needs a wake-up; otherwise it finds it on its next round.
    bool loopWaits = false;
    // To the workers.
    std::deque<std::function<void()>> work;
    std::condition_variable workReady;

    // The folders that each open batch's outputs went to, each cleared of abandoned hidden
    // files once; guarded by foldersMutex, which workers take without the pool's mutex.
    std::mutex foldersMutex;
    std::map<int, std::vector<NativePath>> folders;

    HttpExchanges exchanges;  // Run, Start and Abort on the loop thread only
    std::unordered_map<HttpExchanges::Id, Flight> flights;  // the loop thread's
    std::thread loop;
    std::vector<std::thread> workers;
    bool started = false;  // guarded by mutex

    bool CancelRaised() const { return cancel != nullptr && cancel->load(); }
    // Wakes the loop when it waits; the mutex is held.
    void WakeLoop() {
        if (loopWaits) exchanges.Wake();
    }

    // Carries out what the schedule asked for; the mutex is held.
    void Apply(UploadSchedule::Actions&& actions);
    void StartThreads();
    void Post(std::function<void()> task);
    void LoopMain();
    void WorkerMain();
    // The worker's halves of an attempt.
    void Prepare(FileRef file, std::uint64_t ticket, UploadJob job, int attempt);
    void Complete(Flight flight, WebOutcome exchange, Clock::duration took);
    void Sync(int batch, bool midway);
    // The loop's: sends what workers prepared, feeds what ended to the schedule.
    void TakeInbox(Clock::time_point now);
    NativePath FolderOf(int batch, const UploadJob& job);
};

void UploadPool::State::Post(std::function<void()> task) {
    work.push_back(std::move(task));
    workReady.notify_one();
}

void UploadPool::State::Apply(UploadSchedule::Actions&& actions) {
    for (const FileRef& file : actions.send) {
        Post([this, file, ticket = ++tickets, job = schedule.Job(file),
              attempt = schedule.Attempt(file)] { Prepare(file, ticket, job, attempt); });
    }
    if (actions.abortInFlight) {
        abortRequested = true;
        abortedBelow = tickets + 1;
    }
    for (const int batch : actions.syncMidway) Post([this, batch] { Sync(batch, true); });
    for (const int batch : actions.syncEnd) Post([this, batch] { Sync(batch, false); });
    for (FileOutcome& outcome : actions.finished) outcomes.push_back(std::move(outcome));
    for (AttemptReport& report : actions.attempts) attempts.push_back(std::move(report));
    if (!schedule.Busy()) idle.notify_all();
    if (!actions.send.empty() || actions.abortInFlight) WakeLoop();
}

void UploadPool::State::StartThreads() {
    if (started) return;
    started = true;
    loop = std::thread([this] { LoopMain(); });
    const int count = WorkerCount();
    for (int i = 0; i < count; ++i) workers.emplace_back([this] { WorkerMain(); });
}

void UploadPool::State::WorkerMain() {
    std::unique_lock lock(mutex);
    for (;;) {
        workReady.wait(lock, [&] { return quit || !work.empty(); });
        if (work.empty()) return;
        std::function<void()> task = std::move(work.front());
        work.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

NativePath UploadPool::State::FolderOf(int batch, const UploadJob& job) {
    NativePath folder = policy.outputFolder ? policy.outputFolder() : job.outputFolder;
    if (folder.empty()) return folder;
    std::scoped_lock lock(foldersMutex);
    std::vector<NativePath>& known = folders[batch];
    if (std::find(known.begin(), known.end(), folder) == known.end()) {
        known.push_back(folder);
        RemoveAbandonedTemporaryFiles(folder);
    }
    return folder;
}

void UploadPool::State::Prepare(FileRef file, std::uint64_t ticket, UploadJob job, int attempt) {
    Ready item;
    item.file = file;
    item.ticket = ticket;
    item.outcome.input = job.input;
    try {
        // The folder is cleared of what killed writers left before any file of the batch is
        // written there, and also when none is.
        if (attempt == 1) FolderOf(file.batch, job);
        item.upload = PrepareUpload(policy.upload, item.outcome, item.end, job.listed);
        if (item.upload) {
            item.request = ComposeWebRequest(policy.upload.serviceUrl, kMethodPost, Text(),
                                             item.upload->headers, item.upload->body);
        }
    } catch (const std::bad_alloc&) {
        // Memory that one file's job could not have fails that file, not the program.
        item.upload.reset();
        item.request.reset();
        item.outcome = OutOfMemory(job.input);
    }
    item.job = std::move(job);
    std::scoped_lock lock(mutex);
    ready.push_back(std::move(item));
    WakeLoop();
}

void UploadPool::State::Complete(Flight flight, WebOutcome exchange, Clock::duration took) {
    Ended end;
    end.file = flight.file;
    end.outcome.input = flight.job.input;
    end.outcome.bytesIn = flight.bytesIn;
    end.facts.sent = true;
    end.facts.took = took;
    try {
        end.facts.outOfDescriptors = exchange.failure == WebFailure::CannotConnect &&
                                     IsOutOfDescriptors(exchange.socketError);
        if (!end.facts.outOfDescriptors) {
            CompleteUpload(
                flight.upload, std::move(exchange),
                [&] { return FolderOf(flight.file.batch, flight.job); }, end.outcome);
        }
    } catch (const std::bad_alloc&) {
        end.outcome = OutOfMemory(end.outcome.input);
    }
    std::scoped_lock lock(mutex);
    ended.push_back(std::move(end));
    WakeLoop();
}

void UploadPool::State::Sync(int batch, bool midway) {
    std::vector<NativePath> batchFolders;
    {
        std::scoped_lock lock(foldersMutex);
        if (const auto found = folders.find(batch); found != folders.end()) {
            batchFolders = found->second;
            if (!midway) folders.erase(found);
        }
    }
    // One sync of each file system makes every output of the batch durable, its data and its
    // name: the files that replaced earlier ones were synced before they did.
    const int error = SyncFileSystems(batchFolders);
    std::scoped_lock lock(mutex);
    synced.push_back({batch, midway, error});
    WakeLoop();
}

void UploadPool::State::TakeInbox(Clock::time_point now) {
    // The mutex is held.
    if (CancelRaised()) Apply(schedule.Stop(now));
    if (abortRequested) {
        abortRequested = false;
        for (const auto& [id, flight] : flights) exchanges.Abort(id);
    }
    std::vector<Ready> prepared;
    prepared.swap(ready);
    for (Ready& item : prepared) {
        UploadSchedule::AttemptFacts facts;
        if (item.ticket < abortedBelow) {
            Apply(schedule.AttemptEnded(item.file, Stopped(item.outcome.input), facts, now));
            continue;
        }
        if (!item.upload) {
            facts.outOfDescriptors = item.end == AttemptEnd::OutOfDescriptors;
            Apply(schedule.AttemptEnded(item.file, std::move(item.outcome), facts, now));
            continue;
        }
        HttpExchanges::Id id = 0;
        if (item.request) {
            id = exchanges.Start(*item.request, std::move(item.upload->body), limits);
        }
        item.upload->body = Bytes();
        if (id == 0) {
            // A request that cannot even be composed is sent nowhere.
            FileOutcome outcome = std::move(item.outcome);
            outcome.state = FileState::Failed;
            outcome.failure = Failure();
            outcome.failure.kind = FailureKind::CannotConnect;
            Apply(schedule.AttemptEnded(item.file, std::move(outcome), facts, now));
            continue;
        }
        schedule.Sent(item.file, now);
        flights.emplace(id, Flight{item.file, std::move(item.job), std::move(*item.upload),
                                   item.outcome.bytesIn});
    }
    std::vector<Ended> done;
    done.swap(ended);
    for (Ended& item : done) {
        Apply(schedule.AttemptEnded(item.file, std::move(item.outcome), item.facts, now));
    }
    std::vector<SyncDone> syncs;
    syncs.swap(synced);
    for (const SyncDone& sync : syncs) {
        Apply(schedule.Synced(sync.batch, sync.midway, sync.error, now));
    }
    Apply(schedule.Tick(now));
}

void UploadPool::State::LoopMain() {
    std::unique_lock lock(mutex);
    while (!quit) {
        const Clock::time_point now = Clock::now();
        TakeInbox(now);
        // Until the schedule has something to do on time, a cancel flag needs a look, or a
        // wake-up comes (work done, a new batch, a stop).
        Clock::duration wait = kIdleWait;
        const Clock::time_point due = schedule.NextDue(now);
        if (due != Clock::time_point::max())
            wait = std::min(wait, std::max<Clock::duration>(due - now, 0ms));
        if (cancel != nullptr && schedule.Busy())
            wait = std::min<Clock::duration>(wait, kCancelLook);
        loopWaits = true;
        lock.unlock();
        std::vector<HttpExchanges::Ended> finished =
            exchanges.Run(std::chrono::ceil<std::chrono::milliseconds>(wait));
        lock.lock();
        loopWaits = false;
        for (HttpExchanges::Ended& end : finished) {
            const auto found = flights.find(end.id);
            if (found == flights.end()) continue;
            Flight flight = std::move(found->second);
            flights.erase(found);
            WebOutcome exchange = WebOutcomeOf(std::move(end.response));
            if (exchange.failure == WebFailure::Cancelled) {
                UploadSchedule::AttemptFacts facts;
                facts.sent = true;
                facts.took = end.took;
                Apply(schedule.AttemptEnded(flight.file, Stopped(flight.job.input), facts,
                                            Clock::now()));
                continue;
            }
            Post([this, flight = std::move(flight), exchange = std::move(exchange),
                  took = end.took]() mutable {
                Complete(std::move(flight), std::move(exchange), took);
            });
        }
    }
}

UploadPool::UploadPool(PoolPolicy policy, const std::atomic<bool>* cancel)
    : state_(std::make_unique<State>(std::move(policy), cancel)) {}

UploadPool::~UploadPool() {
    State& state = *state_;
    Stop();
    {
        std::unique_lock lock(state.mutex);
        if (!state.started) return;
        // What was in flight is aborted; its outputs being written are written whole.
        state.idle.wait(lock, [&] { return !state.schedule.Busy(); });
        state.quit = true;
        state.workReady.notify_all();
    }
    state.exchanges.Wake();
    state.loop.join();
    for (std::thread& worker : state.workers) worker.join();
}

int UploadPool::Enqueue(std::vector<UploadJob> jobs) {
    State& state = *state_;
    std::scoped_lock lock(state.mutex);
    state.StartThreads();
    int number = 0;
    const Clock::time_point now = Clock::now();
    state.Apply(state.schedule.AddBatch(std::move(jobs), now, &number));
    if (state.CancelRaised()) state.Apply(state.schedule.Stop(now));
    state.WakeLoop();
    return number;
}

std::vector<FileOutcome> UploadPool::TakeOutcomes() {
    std::deque<FileOutcome> outcomes;
    {
        std::scoped_lock lock(state_->mutex);
        outcomes.swap(state_->outcomes);
    }
    return std::vector<FileOutcome>(std::make_move_iterator(outcomes.begin()),
                                    std::make_move_iterator(outcomes.end()));
}

std::vector<AttemptReport> UploadPool::TakeAttempts() {
    std::vector<AttemptReport> taken;
    std::scoped_lock lock(state_->mutex);
    taken.swap(state_->attempts);
    return taken;
}

PoolCounts UploadPool::Counts() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.Counts(Clock::now());
}

std::vector<FileState> UploadPool::States() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.States();
}

PoolHalt UploadPool::Halt() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.Halt();
}

int UploadPool::Limit() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.Limit();
}

int UploadPool::InFlight() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.InFlight();
}

bool UploadPool::Busy() const {
    std::scoped_lock lock(state_->mutex);
    return state_->schedule.Busy();
}

bool UploadPool::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return !state_->schedule.Busy(); });
}

void UploadPool::Stop() {
    std::scoped_lock lock(state_->mutex);
    state_->Apply(state_->schedule.Stop(Clock::now()));
}

void UploadPool::Resume() {
    std::scoped_lock lock(state_->mutex);
    state_->Apply(state_->schedule.Resume(Clock::now()));
}
