// The pool of workers that uploads the files of batches, for the window and the command-line
// tool alike.
//
// A pool starts as many uploads at once as the process's limits allow: files beyond what the
// limit of open files leaves wait in line and go as soon as earlier uploads end, and a file
// whose read, upload or write finds no free descriptor, or that finds no thread, waits again
// rather than failing. It starts with kQuickWorkers workers; while the service is slow to
// answer (an upload has waited kSlowUpload or more) and the process is mostly idle, it doubles
// its workers every tick, so that against a slow service every file is soon in flight, while a
// quick one is served without thousands of threads.
//
// A failure that another attempt may get past is tried again after a pause (RetryPolicy); a
// reply whose Retry-After asks for a pause holds back every upload of the pool until it has
// passed. The same refusal of the service, file after file, pauses the pool (nothing new
// starts, what is in flight finishes) until Resume or Stop; files that cannot connect, one
// after another, stop it. Every file of a batch ends with one FileOutcome, which TakeOutcomes
// hands over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/native_path.h"
#include "generation/outcome.h"
#include "generation/upload_job.h"

// Stack of one worker thread. The deepest use measured (bench/generation_bench.cpp,
// StackDepth) is the script engine compiling a reply nested as deep as it allows: about 560 KiB
// in an optimised build, three times that without optimisation. Sanitizers need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{8} << 20;
#elif defined(__OPTIMIZE__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{1} << 20;
#else
inline constexpr std::size_t kWorkerStackSize = std::size_t{4} << 20;
#endif

// Workers that run at once while the service answers quickly.
inline constexpr int kQuickWorkers = 64;

// Which failures are tried again, and how often.
struct RetryPolicy {
    enum class Rule {
        // Only what surely never reached the rewriting: no connection; HTTP 429, 502, 503, 504.
        // A time-out, a broken exchange or a reply without a rewrite may have been done (and
        // charged for) by the service, and is left to the user.
        SurelyNotReached,
        // Whatever may pass: SurelyNotReached, a time-out, a broken exchange, any HTTP 5xx.
        MayPass,
    };
    Rule rule = Rule::SurelyNotReached;
    int retries = 2;  // further attempts per file at most
    // The pause before the first retry; each further one is twice as long (at most 30 s),
    // with a random quarter more or less so that the retries of many files spread out. A
    // reply's Retry-After (at most kMaxRetryAfter) lengthens it.
    std::chrono::milliseconds backoff{500};
};

// The longest pause that a reply's Retry-After can ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// True when `failure` is tried again under `rule`.
bool IsRetried(RetryPolicy::Rule rule, const Failure& failure);

// The pause before attempt `attempt` + 1 (`attempt` >= 1) after `failure`, as RetryPolicy
// says.
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int attempt, const Failure& failure,
                                     std::mt19937& random);

struct PoolPolicy {
    UploadSettings upload;
    // Uploads in flight at most; 0 for as many as the limits allow.
    int maxInFlight = 0;
    RetryPolicy retry;
    // How long one attempt may take before it is abandoned as timed out; zero for no limit
    // beyond the exchange's own.
    std::chrono::milliseconds attemptTimeout{0};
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
    // Makes starting a worker thread fail while this many run (0: no such limit), as a system
    // that refuses more threads would. Tests use it to show that no file is dropped.
    int threadLimit = 0;
};

// One file to upload.
struct UploadJob {
    NativePath input;
    NativePath outputFolder;  // where its output goes, unless PoolPolicy::outputFolder says
    // Recorded as skipped (with OutputExists) without being sent: its output is there already.
    bool skip = false;
};

// Where the latest batch stands.
struct PoolCounts {
    int batch = 0;  // its number; 0 before the first
    int total = 0;  // its files
    int waiting = 0;
    int uploading = 0;
    int retrying = 0;  // waiting for another attempt
    int written = 0;
    int failed = 0;
    int skipped = 0;
    int unprocessed = 0;   // never sent, or aborted, because the batch was stopped
    int attempts = 0;      // uploads tried, retries included
    bool stopped = false;  // Stop, the cancel flag or the service being down ended it early
    // Every file has ended and the folders the batch wrote are synced: its outputs would
    // survive a power cut.
    bool ended = false;
    int syncError = 0;  // errno of a folder that could not be synced; 0 when all were
    std::chrono::steady_clock::duration elapsed{};  // since it started, until it ended

    int InFlight() const { return uploading + retrying; }
    int Finished() const { return written + failed + skipped + unprocessed; }
    bool Over() const { return batch > 0 && ended; }
};

// Why the pool holds back its files.
struct PoolHalt {
    enum class Kind {
        None,
        Refused,      // paused: the same refusal, file after file (Resume or Stop)
        ServiceDown,  // stopped: files could not connect, one after another
    };
    Kind kind = Kind::None;
    Failure failure;  // the last one of the row
    int files = 0;    // how many files in a row
};

// One attempt that did not bring a rewrite, for a caller that shows each one.
struct AttemptReport {
    int batch = 0;
    std::size_t index = 0;
    NativePath input;
    int attempt = 0;  // 1-based
    Failure failure;
    std::chrono::milliseconds retryIn{-1};  // the pause before the next attempt; -1: none
};

class UploadPool {
public:
    // A pool that uploads as `policy` says. Once `cancel` (when not null) reads true, the pool
    // stops as Stop does.
    explicit UploadPool(PoolPolicy policy, const std::atomic<bool>* cancel = nullptr);
    // Stops and waits until no worker of the pool runs any more.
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

    // What the pool shares with its workers, which hold it until they end (defined and used in
    // upload_pool.cpp only).
    struct State;

private:
    std::shared_ptr<State> state_;
};
