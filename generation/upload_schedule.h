// The decisions of a batch, without sockets, threads or a clock of their own: which file goes
// out next and when, what an attempt's end leads to (written, failed, tried again), the pause
// on refusals, the stop when the service is down, and the number of uploads in flight
// (ConcurrencyLimit). The upload pool feeds it events (a batch, a request sent, an attempt
// ended, a tick, stop, resume, a sync done) with the time they happened and carries out the
// actions each returns: send these files, abort what is in flight, sync these batches.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/native_path.h"
#include "generation/concurrency_limit.h"
#include "generation/outcome.h"
#include "generation/upload_job.h"

// Which failures are tried again, and how often.
struct RetryPolicy {
    enum class Rule {
        // Only what surely never reached the rewriting: no connection; HTTP 429 and 503, with
        // which a service refuses work it did not start. A time-out, a broken exchange, any
        // other error status or a reply without a rewrite may have been done (and charged for)
        // by the service, and is left to the user.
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

// One file to upload.
struct UploadJob {
    UploadJob() = default;
    UploadJob(NativePath input, NativePath outputFolder, bool skip = false,
              std::optional<FileIdentity> listed = std::nullopt)
        : input(std::move(input)),
          outputFolder(std::move(outputFolder)),
          skip(skip),
          listed(std::move(listed)) {}

    NativePath input;
    NativePath outputFolder;  // where its output goes, unless the pool's policy says
    // Recorded as skipped (with OutputExists) without being sent: its output is there already.
    bool skip = false;
    // For a file found by listing a folder, the file the listing saw: its name must still lead
    // to it when it is read (ReadInputFile).
    std::optional<FileIdentity> listed;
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

struct ScheduleSettings {
    RetryPolicy retry;
    LimitSettings limit;
    // Files refused in a row for the same reason of the service, or with HTTP 401, 403 or 429,
    // that pause the batch; 0 never pauses.
    int refusalsToPause = 5;
    // Files in a row that could not connect, with nothing written in between, that stop it;
    // 0 never stops.
    int cannotConnectToStop = 0;
    // Outputs written since the folders of a batch were last synced after which they are
    // synced while the other uploads go on, so that the sync at its end has little to do.
    int outputsPerMidwaySync = 256;
    bool reportAttempts = false;
};

// A file of a batch.
struct FileRef {
    int batch = 0;
    std::size_t index = 0;
    bool operator==(const FileRef&) const = default;
};

class UploadSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // What the caller is to do now.
    struct Actions {
        std::vector<FileRef> send;    // read, upload and end each with AttemptEnded
        bool abortInFlight = false;   // abort every request in flight; each ends as stopped
        std::vector<int> syncMidway;  // sync the folders of these batches, then Synced(.., true)
        std::vector<int> syncEnd;     // the same at a batch's end, then Synced(.., false)
        std::vector<FileOutcome> finished;    // files that ended, in order
        std::vector<AttemptReport> attempts;  // with reportAttempts: failed attempts

        bool Empty() const {
            return send.empty() && !abortInFlight && syncMidway.empty() && syncEnd.empty() &&
                   finished.empty() && attempts.empty();
        }
    };

    // How an attempt ended, beyond its outcome.
    struct AttemptFacts {
        bool sent = false;  // its request went out (Sent was called for it)
        // The exchange's own time, from its request going out to its end.
        Clock::duration took{};
        // No descriptor could be had for it: nothing was done, and it waits to go again.
        bool outOfDescriptors = false;
    };

    explicit UploadSchedule(ScheduleSettings settings, std::uint32_t seed = 1);

    // A new batch of `jobs` (its number in `number`): its files wait in line behind those of
    // earlier batches; the skipped ones end at once.
    Actions AddBatch(std::vector<UploadJob> jobs, Clock::time_point now, int* number = nullptr);
    // The request of a file handed out by `send` went out now: its clocks start.
    void Sent(FileRef file, Clock::time_point now);
    // An attempt at a file handed out by `send` ended with `outcome` (state Written, Failed,
    // Skipped or Unprocessed, with its failure).
    Actions AttemptEnded(FileRef file, FileOutcome outcome, const AttemptFacts& facts,
                         Clock::time_point now);
    // Time has passed: pauses before retries and a Retry-After may be over.
    Actions Tick(Clock::time_point now);
    // No file starts any more; waiting ones end unprocessed, those in flight are aborted.
    Actions Stop(Clock::time_point now);
    // Goes on after a pause for refusals.
    Actions Resume(Clock::time_point now);
    // The folders of batch `batch` were synced (`error`: the errno of a failure, 0 for none).
    Actions Synced(int batch, bool midway, int error, Clock::time_point now);

    // When Tick has something to do next, after `now`; Clock::time_point::max() when nothing
    // waits on time.
    Clock::time_point NextDue(Clock::time_point now) const;

    // The job of a file of a batch not yet over.
    UploadJob Job(FileRef file) const;
    // The attempt now under way at `file`, from 1.
    int Attempt(FileRef file) const;
    PoolCounts Counts(Clock::time_point now) const;
    std::vector<FileState> States() const;  // of the latest batch
    PoolHalt Halt() const { return halt_; }
    bool Busy() const { return pending_ > 0; }
    int Limit() const { return limit_.Value(); }
    int InFlight() const { return inFlight_; }
    Clock::duration Floor() const { return limit_.Floor(); }

private:
    // What is kept of every file of a batch: a waiting one costs little more than its name.
    struct File {
        int attempts = 0;             // attempts that ended
        Clock::time_point started{};  // the first request's going out
    };
    // A file whose current attempt's request went out.
    struct Sending {
        Clock::time_point sentAt{};
        int inFlightAtSend = 0;
        bool filledAtSend = false;  // the limit was at least half used when it went out
    };
    // Files of one batch in its order, from `next` to `end`, that wait in line, but for those
    // that have left the Waiting state meanwhile.
    struct Run {
        int batch = 0;
        std::size_t next = 0;
        std::size_t end = 0;
    };
    struct Batch {
        int number = 0;
        std::size_t total = 0;
        // The jobs, kept compact: the inputs' names one after another (the i-th ends at
        // inputEnds[i]), each distinct output folder once, and the identities seen by a listing
        // only when a job has one.
        NativePath inputs;
        std::vector<std::uint32_t> inputEnds;
        std::vector<NativePath> folders;
        std::vector<std::uint32_t> folderOf;
        std::vector<std::optional<FileIdentity>> listed;
        std::vector<std::uint8_t> states;  // FileState
        std::vector<File> files;
        std::array<int, 7> inState{};
        int attempts = 0;
        bool stopped = false;
        bool syncing = false;  // a sync of its folders is under way
        bool syncDue = false;  // every file has ended; its folders are synced once no sync runs
        bool ended = false;    // synced after its end
        int unsynced = 0;
        int syncError = 0;
        Clock::time_point started{};
        Clock::time_point endedAt{};

        void SetState(std::size_t index, FileState state);
        FileState State(std::size_t index) const { return static_cast<FileState>(states[index]); }
        NativePath Input(std::size_t index) const;
        int Count(FileState state) const { return inState[static_cast<std::size_t>(state)]; }
        int Pending() const {
            return Count(FileState::Waiting) + Count(FileState::Uploading) +
                   Count(FileState::Retrying);
        }
    };

    Batch* Find(int number);
    const Batch* Find(int number) const;
    // Hands out the waiting files that the limit, a pause and a hold allow.
    void Plan(Clock::time_point now, Actions& actions);
    void Finish(Batch& batch, std::size_t index, FileOutcome&& outcome, Clock::time_point now,
                Actions& actions);
    void Report(const Batch& batch, std::size_t index, const FileOutcome& outcome,
                std::chrono::milliseconds retryIn, Actions& actions) const;
    void StopAll(Clock::time_point now, Actions& actions);
    // Asks for the end sync of batches whose files have all ended and that no sync runs for.
    void SyncEnded(Actions& actions);
    // Forgets batches that are over, but the latest.
    void Forget();
    bool Held(Clock::time_point now) const {
        return halt_.kind != PoolHalt::Kind::None || now < holdUntil_;
    }

    ScheduleSettings settings_;
    ConcurrencyLimit limit_;
    std::mt19937 random_;
    std::deque<std::unique_ptr<Batch>> batches_;  // the open ones and the latest, by number
    int batchCount_ = 0;
    int pending_ = 0;   // files and end syncs of every batch not yet over
    int inFlight_ = 0;  // files handed out by `send` whose attempt has not ended
    int sending_ = 0;   // of those, the ones whose request went out
    std::deque<Run> waiting_;
    std::map<std::pair<int, std::size_t>, Sending> sent_;  // by batch and index
    std::multimap<Clock::time_point, FileRef> delayed_;    // files waiting to be tried again
    Clock::time_point holdUntil_{};  // no file goes out before this (a Retry-After)
    PoolHalt halt_;
    PoolHalt streak_;        // the refusals in a row so far (kind Refused), or none
    int cannotConnect_ = 0;  // files in a row that could not connect
};
