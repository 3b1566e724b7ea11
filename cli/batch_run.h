// The command-line batch: the files of the arguments through an upload pool of its own, with
// retries and a time limit per attempt, stopped in order when asked.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "generation/protocol.h"
#include "generation/upload_pool.h"

struct BatchSettings {
    int jobs = 0;  // uploads in flight; 0: learnt from the service
    // Which failures are tried again, and how often at most.
    RetryPolicy::Rule retryRule = RetryPolicy::Rule::SurelyNotReached;
    int retries = 3;
    // Of one attempt from its request going out, and so of connecting and of an exchange
    // where no byte moves; zero for none.
    std::chrono::milliseconds timeout{120'000};
    // The wait before the first retry; each further one waits twice as long (capped at 30 s),
    // with a random quarter more or less so that retries of many files spread out.
    std::chrono::milliseconds backoff{500};
    // Leave out, besides the files marked skip, inputs whose output is newer than they are.
    bool skipExisting = false;
    bool keepGoing = false;  // go on past a row of refusals or of files that cannot connect
    OutputEncoding encoding = OutputEncoding::SameAsInput;  // of the written files
    Text service = ServiceUrl;
};

// One input of a batch and the folder that receives its output.
struct BatchFile {
    NativePath input;
    NativePath outDir;
    // For a file found by listing a folder, the file the listing saw (see ReadInputFile).
    std::optional<FileIdentity> listed;
    // Recorded as skipped without being sent: its output is there already (HasNewerOutput).
    bool skip = false;
};

// What became of one input.
struct FileResult {
    enum class State { NotStarted, Written, Failed, Skipped };
    State state = State::NotStarted;
    FileOutcome outcome;  // input set for every state
    int attempts = 0;
    std::chrono::duration<double> elapsed{};  // first attempt's start to last attempt's end
};

// Uploads each file into its own folder. Calls `finished` for each file as it is written,
// fails or is skipped, `attempt` for each attempt that failed (retried or not), and `progress`
// about ten times a second, all on the calling thread. Once `interrupt` reads true no upload
// starts and those in flight are cancelled; the files that did not end stay NotStarted. When
// the service refuses file after file, or files cannot connect one after another, the batch
// stops early (unless settings.keepGoing) and `halt` (when not null) tells why. Returns one
// result per file, in the order of `files`.
std::vector<FileResult> RunBatch(const std::vector<BatchFile>& files, const BatchSettings& settings,
                                 const std::atomic<bool>& interrupt,
                                 const std::function<void(const FileResult&)>& finished,
                                 const std::function<void(const BatchProgress&)>& progress,
                                 PoolHalt* halt = nullptr,
                                 const std::function<void(const AttemptReport&)>& attempt = {});

// The report row of a result; `message` in UTF-8.
ReportRow RowOf(const FileResult& result);
