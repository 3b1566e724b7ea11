// The engine that uploads the files of batches, for the window and the command-line tool
// alike.
//
// One thread drives every exchange of the pool (HttpExchanges, over one connection cache, so
// that the connections to the service are kept from one file to the next); a few worker
// threads, about one per core, read the inputs, build the uploads, read the replies and write
// the outputs. Threads do not grow with the batch or with the service's slowness. What goes out
// when is decided by an UploadSchedule: the number of uploads in flight follows what the service
// shows (ConcurrencyLimit), unless the policy fixes it; a failure that another attempt may get
// past is tried again after a pause (RetryPolicy), and a reply's Retry-After holds back every
// upload of the pool until it has passed. The same refusal of the service, file after file,
// pauses the pool (nothing new starts, what is in flight finishes) until Resume or Stop; files
// that cannot connect, one after another, stop it. Every file of a batch ends with one
// FileOutcome, which TakeOutcomes hands over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/native_path.h"
#include "generation/outcome.h"
#include "generation/upload_job.h"
#include "generation/upload_schedule.h"

// The stack that a worker needs at most. The deepest use measured (bench/generation_bench.cpp,
// StackDepth) is the script engine compiling a reply nested as deep as it allows: about 560 KiB
// in an optimised build, three times that without optimisation; sanitizers need far more. The
// workers run on threads of the system's default size, which is larger on the hosts built for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{8} << 20;
#elif defined(__OPTIMIZE__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{1} << 20;
#else
inline constexpr std::size_t kWorkerStackSize = std::size_t{4} << 20;
#endif

// How long opening a connection, and an exchange without a byte moving, may take by default.
inline constexpr std::chrono::milliseconds kUploadConnectTimeout{60'000};
inline constexpr std::chrono::milliseconds kUploadStallTimeout{60'000};

struct PoolPolicy {
    UploadSettings upload;
    // Uploads in flight at once: 0 to learn it from what the service shows, N to keep it at N.
    // Either stays within what the process's limit of open files allows.
    int maxInFlight = 0;
    RetryPolicy retry;
    // How long one attempt may take from its request going out (time in the pool's own queue
    // never counts); zero for no limit beyond the connect and stall limits.
    std::chrono::milliseconds attemptTimeout{0};
    std::chrono::milliseconds connectTimeout = kUploadConnectTimeout;
    std::chrono::milliseconds stallTimeout = kUploadStallTimeout;
    // Files refused in a row for the same reason of the service, or with HTTP 401, 403 or 429,
    // that pause the pool; 0 never pauses.
    int refusalsToPause = 5;
    // Files in a row that could not connect, with nothing written in between, that stop the
    // pool; 0 never stops.
    int cannotConnectToStop = 0;
    // Where a file's output goes, asked when its reply is there; null: the job's own folder.
    std::function<NativePath()> outputFolder;
    // Keep a report of every attempt for TakeAttempts.
    bool reportAttempts = false;
};

class UploadPool {
public:
    // A pool that uploads as `policy` says. Once `cancel` (when not null) reads true, the pool
    // stops as Stop does.
    explicit UploadPool(PoolPolicy policy, const std::atomic<bool>* cancel = nullptr);
    // Stops, and ends the pool's threads.
    ~UploadPool();
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    // Starts a batch of `jobs` and returns its number. The files go in order; those of earlier
    // batches that still wait go first.
    int Enqueue(std::vector<UploadJob> jobs);

    // Outcomes finished since the last call, oldest first. Workers never wait for anyone to
    // take them.
    std::vector<FileOutcome> TakeOutcomes();
    // Attempts that failed since the last call (with PoolPolicy::reportAttempts).
    std::vector<AttemptReport> TakeAttempts();

    PoolCounts Counts() const;
    // The state of each file of the latest batch, in its order.
    std::vector<FileState> States() const;
    // Why the pool holds back its files now; kind None when it does not.
    PoolHalt Halt() const;
    // Uploads that may be in flight now, and those that are.
    int Limit() const;
    int InFlight() const;

    // True while any file of any batch has not ended.
    bool Busy() const;
    // Waits until no file is pending or `timeout` has passed; true when none is.
    bool Wait(std::chrono::milliseconds timeout) const;

    // No further upload starts; the uploads in flight are aborted (within 100 ms) and, like the
    // files that wait, end as Unprocessed. An output whose reply is being written is written
    // whole. The pool takes new batches afterwards.
    void Stop();
    // Goes on after a pause for refusals.
    void Resume();

    // What the pool shares with its threads (defined and used in upload_pool.cpp only).
    struct State;

private:
    std::unique_ptr<State> state_;
};
