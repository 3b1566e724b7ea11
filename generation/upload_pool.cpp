#include "generation/upload_pool.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "generation/output_file.h"
#include "web/http_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Descriptors that one upload may hold at once: its socket, and for a moment the input or the
// output file or the resolver's pair.
constexpr int kDescriptorsPerUpload = 2;
// Descriptors kept free for the rest of the program (the window, its libraries, the log).
constexpr int kReservedDescriptors = 32;
// How long a file waits before it is tried again when the process has run out of descriptors
// and no other upload is under way whose end would free some.
constexpr auto kOutOfDescriptorsPause = 20ms;
// How often the pool looks at its uploads while files are pending, and the age of an upload
// from which the service counts as slow to answer.
constexpr auto kPoolTick = 50ms;
constexpr auto kSlowUpload = 100ms;
// The share of one core that the process may have used over a tick for more workers to be
// started: a process that is busy would only share its time among more of them.
constexpr double kBusyShare = 0.5;
// The longest pause between two attempts that the backoff alone makes.
constexpr std::chrono::milliseconds kMaxBackoff{30'000};
// Outputs of a batch written since its folders were last synced after which a worker syncs
// them while the other uploads go on, so that the sync at the batch's end, which the user
// waits for, has only the last few to make durable.
constexpr int kOutputsPerMidwaySync = 256;

// Descriptors open in this process now.
int OpenDescriptors() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count;
}

// The uploads that may be in flight at once within the limit of open files: what the soft
// limit leaves beyond the descriptors open now and a reserve, at kDescriptorsPerUpload each.
int DescriptorBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    const long reserve = std::max<long>(kReservedDescriptors, soft / 16);
    const long free = soft - OpenDescriptors() - reserve;
    return static_cast<int>(std::max<long>(1, free / kDescriptorsPerUpload));
}

// CPU time of the whole process so far.
Clock::duration ProcessCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Starts a thread that nothing joins, running `main` with `argument`, with a stack of
// `stackSize` bytes (0 for the system's own size); false when the system refuses it.
bool StartDetached(void* (*main)(void*), void* argument, std::size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, main, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

bool IsRefusal(const Failure& failure) {
    return failure.kind == FailureKind::ServiceReason || failure.status == 401 ||
           failure.status == 403 || failure.status == 429;
}

// Whether two refusals are the same: the same reason of the service's own, or the same status.
bool SameRefusal(const Failure& a, const Failure& b) {
    if (a.kind == FailureKind::ServiceReason || b.kind == FailureKind::ServiceReason) {
        return a.kind == b.kind && a.detail == b.detail;
    }
    return a.status == b.status;
}

}  // namespace

bool IsRetried(RetryPolicy::Rule rule, const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::CannotConnect:
            return true;
        case FailureKind::TimedOut:
        case FailureKind::Broken:
            return rule == RetryPolicy::Rule::MayPass;
        case FailureKind::HttpStatus:
        case FailureKind::ServiceReason:
        case FailureKind::NotJson:
        case FailureKind::NoRewrite: {
            const int status = failure.status;
            if (status == 429 || status == 502 || status == 503 || status == 504) return true;
            return rule == RetryPolicy::Rule::MayPass && status >= 500 && status <= 599;
        }
        default:
            return false;
    }
}

namespace {

// The pause that a reply's Retry-After asks for, at most kMaxRetryAfter; zero when it asks for
// none.
std::chrono::milliseconds AskedPause(const Failure& failure) {
    if (failure.retryAfter <= 0) return std::chrono::milliseconds(0);
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(failure.retryAfter),
                                               kMaxRetryAfter);
}

}  // namespace

std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int attempt, const Failure& failure,
                                     std::mt19937& random) {
    double delay = static_cast<double>(policy.backoff.count());
    const double most = static_cast<double>(kMaxBackoff.count());
    for (int i = 1; i < attempt && delay < most; ++i) delay *= 2;
    delay = std::min(delay, most);
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    auto pause = std::chrono::milliseconds(static_cast<long long>(delay * spread(random)));
    return std::max(pause, AskedPause(failure));
}

namespace {

// One batch: its files, where each stands, and the folders whose abandoned hidden files it has
// removed.
struct Batch {
    int number = 0;
    std::vector<UploadJob> jobs;  // never changed once the batch is queued
    // Guarded by the pool's mutex, as are the fields up to `ended`.
    std::vector<FileState> states;
    std::array<int, 7> inState{};  // files per FileState
    int attempts = 0;
    bool stopped = false;
    // Once every file has ended, the folders it wrote are synced before the batch is over;
    // while it runs, a worker syncs them every kOutputsPerMidwaySync outputs.
    bool syncDue = false;
    bool syncing = false;
    bool syncingMidway = false;
    int unsynced = 0;  // outputs written since the last sync began
    bool synced = false;
    int syncError = 0;  // the first failure of any of its syncs
    Clock::time_point started{};
    Clock::time_point ended{};

    std::mutex cleanMutex;
    std::vector<NativePath> cleaned;  // guarded by cleanMutex

    void SetState(std::size_t index, FileState state) {
        --inState[static_cast<std::size_t>(states[index])];
        ++inState[static_cast<std::size_t>(state)];
        states[index] = state;
    }
    int Count(FileState state) const { return inState[static_cast<std::size_t>(state)]; }
    int Pending() const {
        return Count(FileState::Waiting) + Count(FileState::Uploading) + Count(FileState::Retrying);
    }
    // Its files have all ended and no sync of its folders is under way.
    bool SyncReady() const { return syncDue && !syncing && !syncingMidway; }

    // The folders that its outputs go to, so far.
    std::vector<NativePath> Folders() {
        std::scoped_lock lock(cleanMutex);
        return cleaned;
    }

    // Removes, once per batch and folder, the hidden files that killed writers left there.
    void Clean(const NativePath& folder) {
        if (folder.empty()) return;
        std::scoped_lock lock(cleanMutex);
        if (std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) return;
        cleaned.push_back(folder);
        RemoveAbandonedTemporaryFiles(folder);
    }
};

// A file of a batch on its way.
struct Job {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    int attempts = 0;             // attempts that ended
    Clock::time_point started{};  // when a worker first took it
};

// An attempt under way, as the pool sees it: the worker's cancel flag for it.
struct Slot {
    std::atomic<bool> cancel{false};
    bool timedOut = false;  // guarded by the pool's mutex
};

}  // namespace

// Everything the pool and its workers share. Workers are detached threads that hold the state
// until they end, so that it outlives the pool object when the program ends without waiting.
//
// Each worker takes the next waiting job until none is left; there are never more of them than
// uploads may be in flight (`allowed`), nor than the pool's size (`size`). While files are
// pending, the supervisor thread looks every kPoolTick: it ends attempts that ran out of time,
// brings files whose pause before a retry is over back in line, and sizes the pool. When an
// upload has waited for its reply for kSlowUpload or longer and the process is mostly idle, the
// service is slow and the pool doubles, so that every file is soon in flight; when the uploads
// are quick again, it halves, down to kQuickWorkers.
struct UploadPool::State {
    State(PoolPolicy policy, const std::atomic<bool>* cancel)
        : policy(std::move(policy)), cancel(cancel), random(std::random_device{}()) {}

    const PoolPolicy policy;
    const std::atomic<bool>* const cancel;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;  // no file pending, or no thread running
    std::condition_variable wake;          // the supervisor
    int pending = 0;                       // files not yet ended, of every batch
    int running = 0;                       // worker threads started and not ended
    int uploading = 0;                     // attempts under way
    int descriptorBound = 1;               // uploads that the limit of open files allows
    int allowed = 1;                       // the same, lowered for a while when descriptors ran out
    int size = kQuickWorkers;
    bool supervised = false;                         // the supervisor thread runs
    std::multimap<Clock::time_point, Slot*> active;  // attempts under way, by start
    std::deque<Job> waiting;
    std::multimap<Clock::time_point, Job> delayed;  // files waiting to be tried again, by when
    Clock::time_point holdUntil{};                  // no upload starts before this
    PoolHalt halt;
    PoolHalt streak;        // the refusals in a row so far (kind Refused), or none
    int cannotConnect = 0;  // files in a row that could not connect
    int batches = 0;
    std::shared_ptr<Batch> latest;
    std::vector<std::shared_ptr<Batch>> open;  // batches with files pending
    std::vector<FileOutcome> outcomes;
    std::vector<AttemptReport> attempts;
    std::mt19937 random;

    // Uploads that may be under way at once now.
    int Limit() const {
        int limit = std::min(allowed, size);
        if (policy.maxInFlight > 0) limit = std::min(limit, policy.maxInFlight);
        return limit;
    }
    bool CancelRaised() const { return cancel != nullptr && cancel->load(); }
    // True while no new upload may start: the pool is paused or halted, or a reply asked to
    // wait.
    bool Held(Clock::time_point now) const {
        return halt.kind != PoolHalt::Kind::None || now < holdUntil;
    }

    void Finish(Job& job, FileOutcome&& outcome, Clock::time_point now);
    // Syncs the folders of the batches whose files have all ended, and ends them.
    void SyncEndedBatches(std::unique_lock<std::mutex>& lock);
    bool SyncDue() const {
        return std::any_of(open.begin(), open.end(),
                           [](const auto& batch) { return batch->SyncReady(); });
    }
    void Settle(Job& job, FileOutcome&& outcome, bool timedOut, Clock::time_point now);
    void Report(const Job& job, const FileOutcome& outcome, std::chrono::milliseconds retryIn);
    void StopLocked(Clock::time_point now);
    void Supervise(std::unique_lock<std::mutex>& lock, Clock::duration& cpuBefore,
                   Clock::time_point& wallBefore);
};

namespace {

using SharedState = std::shared_ptr<UploadPool::State>;

void* WorkerMain(void* argument);
void* SupervisorMain(void* argument);

// Starts a detached thread running `main` with a reference of its own to `state`.
bool StartThread(const SharedState& state, void* (*main)(void*), std::size_t stackSize) {
    auto reference = std::make_unique<SharedState>(state);
    if (!StartDetached(main, reference.get(), stackSize)) return false;
    reference.release();  // NOLINT(bugprone-unused-return-value): the thread owns it now
    return true;
}

// Starts up to `count` more workers while fewer run than the waiting files need and the
// limits allow; stops at the first thread that the system refuses (the files wait for a
// running worker, or for the supervisor's next look).
void StartWorkers(const SharedState& state, int count) {
    for (int i = 0; i < count; ++i) {
        {
            std::scoped_lock lock(state->mutex);
            const int needed = state->uploading + static_cast<int>(state->waiting.size());
            if (state->running >= std::min(needed, state->Limit())) return;
            if (state->Held(Clock::now())) return;
            const int threadLimit = state->policy.threadLimit;
            if (threadLimit > 0 && state->running >= threadLimit) return;
            ++state->running;
        }
        if (!StartThread(state, WorkerMain, kWorkerStackSize)) {
            std::scoped_lock lock(state->mutex);
            if (--state->running == 0) state->idle.notify_all();
            return;
        }
    }
}

// Starts the supervisor unless it runs.
void StartSupervisor(const SharedState& state) {
    {
        std::scoped_lock lock(state->mutex);
        if (state->supervised) return;
        state->supervised = true;
    }
    if (!StartThread(state, SupervisorMain, 0)) {
        std::scoped_lock lock(state->mutex);
        state->supervised = false;
        state->idle.notify_all();
    }
}

// Syncs the folders of `batch` while its other uploads go on; the sync at its end waits for
// this one, so that a failure of either is told.
void SyncMidway(const SharedState& state, Batch& batch) {
    const int error = SyncFileSystems(batch.Folders());
    std::scoped_lock lock(state->mutex);
    if (batch.syncError == 0) batch.syncError = error;
    batch.syncingMidway = false;
    if (batch.syncDue) state->wake.notify_all();
}

void* WorkerMain(void* argument) {
    const std::unique_ptr<SharedState> owned(static_cast<SharedState*>(argument));
    const SharedState& state = *owned;
    // Each new worker starts up to two more, so that a large batch gets its workers quickly
    // without the caller starting them one by one.
    StartWorkers(state, 2);
    for (;;) {
        Job job;
        Slot slot;
        std::multimap<Clock::time_point, Slot*>::iterator since;
        const Clock::time_point taken = Clock::now();
        {
            std::scoped_lock lock(state->mutex);
            if (state->CancelRaised()) state->StopLocked(taken);
            // A worker beyond what may be in flight now ends; at least one stays while files
            // wait, unless the pool holds them back.
            if (state->waiting.empty() || state->running > state->Limit() || state->Held(taken)) {
                if (--state->running == 0) state->idle.notify_all();
                return nullptr;
            }
            job = std::move(state->waiting.front());
            state->waiting.pop_front();
            job.batch->SetState(job.index, FileState::Uploading);
            ++state->uploading;
            since = state->active.emplace(taken, &slot);
        }
        const UploadJob& file = job.batch->jobs[job.index];
        const std::shared_ptr<Batch> owner = job.batch;  // job.batch may move on below
        Batch& batch = *owner;
        const std::function<NativePath()>& chosen = state->policy.outputFolder;
        // The folder of the file's output, cleared first of what killed writers left there
        // (once per batch and folder).
        const auto outputFolder = [&] {
            NativePath folder = chosen ? chosen() : file.outputFolder;
            batch.Clean(folder);
            return folder;
        };
        // The folder is cleared before any file of the batch is written there, and also when
        // none is.
        if (job.started == Clock::time_point()) {
            job.started = taken;
            outputFolder();
        }
        FileOutcome outcome;
        outcome.input = file.input;
        AttemptEnd end = AttemptEnd::Done;
        try {
            end = AttemptUpload(state->policy.upload, outputFolder, &slot.cancel, outcome);
        } catch (const std::bad_alloc&) {
            // Memory that one file's job could not have fails that file, not the program.
            outcome.state = FileState::Failed;
            outcome.output.clear();
            outcome.failure = Failure();
            outcome.failure.kind = FailureKind::OutOfMemory;
        }
        bool pause = false;
        bool syncMidway = false;
        {
            std::scoped_lock lock(state->mutex);
            const Clock::time_point now = Clock::now();
            --state->uploading;
            state->active.erase(since);
            if (end == AttemptEnd::OutOfDescriptors && !batch.stopped) {
                // The file waits again, first in line. No more uploads run at once than were
                // under way when descriptors ran out, until others have ended.
                batch.SetState(job.index, FileState::Waiting);
                state->waiting.push_front(std::move(job));
                state->allowed = std::max(1, state->uploading);
                pause = state->uploading == 0;
            } else {
                if (end == AttemptEnd::OutOfDescriptors) {
                    outcome.state = FileState::Unprocessed;
                    outcome.failure = Failure();
                    outcome.failure.kind = FailureKind::Stopped;
                } else {
                    ++job.attempts;
                    ++batch.attempts;
                }
                state->Settle(job, std::move(outcome), slot.timedOut, now);
            }
            if (batch.unsynced >= kOutputsPerMidwaySync && !batch.syncingMidway && !batch.syncDue) {
                batch.syncingMidway = syncMidway = true;
                batch.unsynced = 0;
            }
        }
        if (syncMidway) SyncMidway(state, batch);
        if (pause) std::this_thread::sleep_for(kOutOfDescriptorsPause);
        if (end == AttemptEnd::Done) StartWorkers(state, 1);
    }
}

void* SupervisorMain(void* argument) {
    const std::unique_ptr<SharedState> owned(static_cast<SharedState*>(argument));
    const SharedState& state = *owned;
    // The process's processor time and the time of day at the last look, taken together, so
    // that the share of a core used covers the very span it is divided by: the time spent
    // starting workers after a look counts in the next one.
    Clock::duration cpuBefore = ProcessCpuTime();
    Clock::time_point wallBefore = Clock::now();
    std::unique_lock lock(state->mutex);
    while (state->pending > 0) {
        if (!state->SyncDue()) state->wake.wait_for(lock, kPoolTick);
        state->SyncEndedBatches(lock);
        state->Supervise(lock, cpuBefore, wallBefore);
        // More workers when the limits allow.
        const int more = state->Limit() - state->running;
        if (more > 0 && !state->waiting.empty() && !state->Held(Clock::now())) {
            lock.unlock();
            StartWorkers(state, more);
            lock.lock();
        }
    }
    state->supervised = false;
    state->idle.notify_all();
    return nullptr;
}

}  // namespace

void UploadPool::State::Supervise(std::unique_lock<std::mutex>& lock, Clock::duration& cpuBefore,
                                  Clock::time_point& wallBefore) {
    (void)lock;  // held throughout
    const Clock::time_point now = Clock::now();
    if (CancelRaised()) StopLocked(now);
    // Attempts that ran out of time are cancelled; the worker reports them as timed out.
    if (policy.attemptTimeout.count() > 0) {
        for (auto& [started, slot] : active) {
            if (now - started < policy.attemptTimeout) break;
            if (!slot->timedOut) {
                slot->timedOut = true;
                slot->cancel = true;
                WakeExchanges(&slot->cancel);
            }
        }
    }
    // Files whose pause is over go back in line.
    while (!delayed.empty() && delayed.begin()->first <= now) {
        Job job = std::move(delayed.begin()->second);
        delayed.erase(delayed.begin());
        job.batch->SetState(job.index, FileState::Waiting);
        waiting.push_back(std::move(job));
    }

    const Clock::duration cpu = ProcessCpuTime();
    const double busy = std::chrono::duration<double>(cpu - cpuBefore).count() /
                        std::max(1e-9, std::chrono::duration<double>(now - wallBefore).count());
    cpuBefore = cpu;
    wallBefore = now;
    if (waiting.empty()) return;
    const Clock::duration oldest = active.empty() ? Clock::duration() : now - active.begin()->first;
    if (oldest >= kSlowUpload && busy < kBusyShare) {
        size = std::min(size, 1 << 29) * 2;
    } else if (oldest < kSlowUpload / 4) {
        size = std::max(kQuickWorkers, size / 2);
    }
}

void UploadPool::State::SyncEndedBatches(std::unique_lock<std::mutex>& lock) {
    while (SyncDue()) {
        const std::shared_ptr<Batch> batch =
            *std::find_if(open.begin(), open.end(), [](const auto& b) { return b->SyncReady(); });
        batch->syncing = true;
        lock.unlock();
        const std::vector<NativePath> folders = batch->Folders();
        // One sync of each file system makes every output of the batch durable, its data and
        // its name: the files that replaced earlier ones were synced before they did.
        const int error = SyncFileSystems(folders);
        lock.lock();
        if (batch->syncError == 0) batch->syncError = error;
        batch->synced = true;
        batch->ended = Clock::now();
        open.erase(std::remove(open.begin(), open.end(), batch), open.end());
        if (--pending == 0) idle.notify_all();
    }
}

void UploadPool::State::Report(const Job& job, const FileOutcome& outcome,
                               std::chrono::milliseconds retryIn) {
    if (!policy.reportAttempts || outcome.state != FileState::Failed) return;
    AttemptReport report;
    report.batch = job.batch->number;
    report.index = job.index;
    report.input = outcome.input;
    report.attempt = job.attempts;
    report.failure = outcome.failure;
    report.retryIn = retryIn;
    attempts.push_back(std::move(report));
}

void UploadPool::State::Settle(Job& job, FileOutcome&& outcome, bool timedOut,
                               Clock::time_point now) {
    Failure& failure = outcome.failure;
    if (failure.kind == FailureKind::Stopped) {
        // A cancel that the attempt's own deadline caused is a time-out, not a stop.
        if (timedOut && !job.batch->stopped) {
            failure.kind = FailureKind::TimedOut;
            outcome.state = FileState::Failed;
        } else {
            outcome.state = FileState::Unprocessed;
        }
    }
    if (outcome.state == FileState::Failed && !job.batch->stopped &&
        job.attempts <= policy.retry.retries && IsRetried(policy.retry.rule, failure)) {
        const std::chrono::milliseconds pause =
            RetryDelay(policy.retry, job.attempts, failure, random);
        if (failure.retryAfter > 0) holdUntil = std::max(holdUntil, now + AskedPause(failure));
        Report(job, outcome, pause);
        job.batch->SetState(job.index, FileState::Retrying);
        delayed.emplace(now + pause, std::move(job));
        return;
    }
    Report(job, outcome, std::chrono::milliseconds(-1));
    Finish(job, std::move(outcome), now);
}

void UploadPool::State::Finish(Job& job, FileOutcome&& outcome, Clock::time_point now) {
    Batch& batch = *job.batch;
    outcome.batch = batch.number;
    outcome.index = job.index;
    outcome.attempts = job.attempts;
    if (job.started != Clock::time_point()) {
        outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - job.started);
    }
    // The rows of refusals and of files that could not connect.
    if (outcome.state == FileState::Written || outcome.state == FileState::Failed) {
        const Failure& failure = outcome.failure;
        if (outcome.state == FileState::Failed && IsRefusal(failure)) {
            if (streak.kind == PoolHalt::Kind::Refused && SameRefusal(streak.failure, failure)) {
                ++streak.files;
            } else {
                streak = PoolHalt{PoolHalt::Kind::Refused, failure, 1};
            }
            streak.failure = failure;
            if (policy.refusalsToPause > 0 && streak.files >= policy.refusalsToPause &&
                halt.kind == PoolHalt::Kind::None && !batch.stopped) {
                halt = streak;
            }
        } else {
            streak = PoolHalt();
        }
        if (outcome.state == FileState::Failed && failure.kind == FailureKind::CannotConnect) {
            ++cannotConnect;
        } else {
            cannotConnect = 0;
        }
    }
    batch.SetState(job.index, outcome.state);
    if (outcome.state == FileState::Written) ++batch.unsynced;
    outcomes.push_back(std::move(outcome));
    if (batch.Pending() == 0 && !batch.syncDue) {
        batch.syncDue = true;
        wake.notify_all();
    }
    --pending;
    if (allowed < descriptorBound) ++allowed;
    if (policy.cannotConnectToStop > 0 && cannotConnect >= policy.cannotConnectToStop &&
        halt.kind == PoolHalt::Kind::None) {
        halt = PoolHalt{PoolHalt::Kind::ServiceDown, outcomes.back().failure, cannotConnect};
        StopLocked(now);
    }
}

void UploadPool::State::StopLocked(Clock::time_point now) {
    if (open.empty()) return;
    for (const std::shared_ptr<Batch>& batch : open) batch->stopped = true;
    std::vector<Job> left;
    left.reserve(waiting.size() + delayed.size());
    for (Job& job : waiting) left.push_back(std::move(job));
    for (auto& [due, job] : delayed) left.push_back(std::move(job));
    waiting.clear();
    delayed.clear();
    // In the order of the batches, so that the outcomes read as the files were given.
    std::stable_sort(left.begin(), left.end(), [](const Job& a, const Job& b) {
        return a.batch->number != b.batch->number ? a.batch->number < b.batch->number
                                                  : a.index < b.index;
    });
    for (Job& job : left) {
        FileOutcome outcome;
        outcome.input = job.batch->jobs[job.index].input;
        outcome.state = FileState::Unprocessed;
        outcome.failure.kind = FailureKind::Stopped;
        Finish(job, std::move(outcome), now);
    }
    for (auto& [started, slot] : active) {
        slot->cancel = true;
        WakeExchanges(&slot->cancel);
    }
}

UploadPool::UploadPool(PoolPolicy policy, const std::atomic<bool>* cancel)
    : state_(std::make_shared<State>(std::move(policy), cancel)) {}

UploadPool::~UploadPool() {
    Stop();
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0 && !state_->supervised; });
}

int UploadPool::Enqueue(std::vector<UploadJob> jobs) {
    auto batch = std::make_shared<Batch>();
    batch->jobs = std::move(jobs);
    const std::size_t total = batch->jobs.size();
    batch->states.assign(total, FileState::Waiting);
    batch->inState[static_cast<std::size_t>(FileState::Waiting)] = static_cast<int>(total);
    batch->started = Clock::now();
    const int bound = DescriptorBound();
    int number;
    {
        std::scoped_lock lock(state_->mutex);
        State& state = *state_;
        number = ++state.batches;
        batch->number = number;
        state.latest = batch;
        state.descriptorBound = bound;
        state.allowed = bound;
        // A pool that nothing uses starts again from its first size, and a new batch starts
        // without the refusals of an earlier one.
        if (state.uploading == 0) state.size = kQuickWorkers;
        if (state.pending == 0) {
            state.halt = PoolHalt();
            state.streak = PoolHalt();
            state.cannotConnect = 0;
        }
        state.open.push_back(batch);
        // One more for the sync of the batch's folders once its files have ended.
        state.pending += static_cast<int>(total) + 1;
        for (std::size_t index = 0; index < total; ++index) {
            Job job{batch, index, 0, {}};
            if (batch->jobs[index].skip) {
                FileOutcome outcome;
                outcome.input = batch->jobs[index].input;
                outcome.state = FileState::Skipped;
                outcome.failure.kind = FailureKind::OutputExists;
                state.Finish(job, std::move(outcome), batch->started);
            } else {
                state.waiting.push_back(std::move(job));
            }
        }
        if (total == 0) {
            batch->syncDue = true;
            state.wake.notify_all();
        }
        if (state.CancelRaised()) state.StopLocked(batch->started);
    }
    state_->wake.notify_all();
    if (Busy()) {
        StartSupervisor(state_);
        StartWorkers(state_, 1);
    }
    return number;
}

std::vector<FileOutcome> UploadPool::TakeOutcomes() {
    std::vector<FileOutcome> taken;
    std::scoped_lock lock(state_->mutex);
    taken.swap(state_->outcomes);
    return taken;
}

std::vector<AttemptReport> UploadPool::TakeAttempts() {
    std::vector<AttemptReport> taken;
    std::scoped_lock lock(state_->mutex);
    taken.swap(state_->attempts);
    return taken;
}

PoolCounts UploadPool::Counts() const {
    std::scoped_lock lock(state_->mutex);
    PoolCounts counts;
    const Batch* batch = state_->latest.get();
    if (batch == nullptr) return counts;
    counts.batch = batch->number;
    counts.total = static_cast<int>(batch->jobs.size());
    counts.waiting = batch->Count(FileState::Waiting);
    counts.uploading = batch->Count(FileState::Uploading);
    counts.retrying = batch->Count(FileState::Retrying);
    counts.written = batch->Count(FileState::Written);
    counts.failed = batch->Count(FileState::Failed);
    counts.skipped = batch->Count(FileState::Skipped);
    counts.unprocessed = batch->Count(FileState::Unprocessed);
    counts.attempts = batch->attempts;
    counts.stopped = batch->stopped;
    counts.ended = batch->synced;
    counts.syncError = batch->syncError;
    const Clock::time_point end = batch->synced ? batch->ended : Clock::now();
    counts.elapsed = end - batch->started;
    return counts;
}

std::vector<FileState> UploadPool::States() const {
    std::scoped_lock lock(state_->mutex);
    return state_->latest ? state_->latest->states : std::vector<FileState>();
}

PoolHalt UploadPool::Halt() const {
    std::scoped_lock lock(state_->mutex);
    return state_->halt;
}

bool UploadPool::Busy() const {
    std::scoped_lock lock(state_->mutex);
    return state_->pending > 0;
}

bool UploadPool::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return state_->pending == 0; });
}

void UploadPool::Stop() {
    std::scoped_lock lock(state_->mutex);
    state_->StopLocked(Clock::now());
    if (state_->halt.kind == PoolHalt::Kind::Refused) state_->halt = PoolHalt();
    state_->streak = PoolHalt();
}

void UploadPool::Resume() {
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->halt.kind != PoolHalt::Kind::Refused) return;
        state_->halt = PoolHalt();
        state_->streak = PoolHalt();
    }
    StartWorkers(state_, 1);
}
