#include "cli/batch_run.h"

#include "cli/timeouts.h"
#include "generation/output_file.h"
#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The files in a row that could not connect after which the service counts as down.
constexpr int kCannotConnectToStop = 10;
// The files refused in a row for the same reason after which the batch stops.
constexpr int kRefusalsToStop = 5;

PoolPolicy PolicyOf(const BatchSettings& settings) {
    PoolPolicy policy;
    policy.upload.serviceUrl = settings.service;
    policy.upload.encoding = settings.encoding;
    // An input of ASCII alone gets the encoding of the host's own text files.
    policy.upload.plainInput = HostTextEncoding();
    // An empty input, or one that is no text, is skipped with its reason rather than sent.
    policy.upload.skipNonText = true;
    policy.reportAttempts = true;
    policy.maxInFlight = settings.jobs;
    policy.retry.rule = settings.retryRule;
    policy.retry.retries = settings.retries;
    policy.retry.backoff = settings.backoff;
    // The batch's own limits, no process-wide ones: --timeout bounds an attempt, and connecting
    // or a stalled exchange may take as long.
    policy.attemptTimeout = settings.timeout;
    policy.connectTimeout = TransferLimit(settings.timeout);
    policy.stallTimeout = TransferLimit(settings.timeout);
    policy.refusalsToPause = settings.keepGoing ? 0 : kRefusalsToStop;
    policy.cannotConnectToStop = settings.keepGoing ? 0 : kCannotConnectToStop;
    return policy;
}

FileResult ResultOf(FileOutcome&& outcome) {
    FileResult result;
    switch (outcome.state) {
        case FileState::Written:
            result.state = FileResult::State::Written;
            break;
        case FileState::Failed:
            result.state = FileResult::State::Failed;
            break;
        case FileState::Skipped:
            result.state = FileResult::State::Skipped;
            break;
        default:
            // An upload that a stop aborted failed (Stopped); a file never sent did not start.
            result.state =
                outcome.attempts > 0 ? FileResult::State::Failed : FileResult::State::NotStarted;
            break;
    }
    result.attempts = outcome.attempts;
    result.elapsed = outcome.elapsed;
    result.outcome = std::move(outcome);
    return result;
}

}  // namespace

std::vector<FileResult> RunBatch(const std::vector<BatchFile>& files, const BatchSettings& settings,
                                 const std::atomic<bool>& interrupt,
                                 const std::function<void(const FileResult&)>& finished,
                                 const std::function<void(const BatchProgress&)>& progress,
                                 PoolHalt* halt,
                                 const std::function<void(const AttemptReport&)>& attempt) {
    std::vector<FileResult> results(files.size());
    std::vector<UploadJob> jobs;
    jobs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const BatchFile& file = files[i];
        results[i].outcome.input = file.input;
        const bool skip =
            file.skip || (settings.skipExisting && HasNewerOutput(file.input, file.outDir));
        jobs.push_back(UploadJob{file.input, file.outDir, skip, file.listed});
    }

    UploadPool pool(PolicyOf(settings), &interrupt);
    pool.Enqueue(std::move(jobs));
    BatchProgress counts;
    counts.total = static_cast<int>(files.size());
    auto lastShown = SteadyClock::time_point();
    bool stoppedForHalt = false;
    bool interrupted = false;
    for (;;) {
        const bool over = pool.Wait(std::chrono::milliseconds(50));
        // A signal raises the flag where nothing can wake the pool: it is told here at once.
        if (!interrupted && interrupt.load()) {
            interrupted = true;
            pool.Stop();
        }
        const PoolHalt now = pool.Halt();
        // A row of refusals pauses the pool; the command line does not ask, it stops.
        if (now.kind == PoolHalt::Kind::Refused && !stoppedForHalt) {
            stoppedForHalt = true;
            if (halt != nullptr) *halt = now;
            pool.Stop();
        } else if (now.kind == PoolHalt::Kind::ServiceDown && halt != nullptr) {
            *halt = now;
        }
        for (const AttemptReport& report : pool.TakeAttempts()) {
            if (attempt) attempt(report);
        }
        for (FileOutcome& outcome : pool.TakeOutcomes()) {
            const std::size_t index = outcome.index;
            results[index] = ResultOf(std::move(outcome));
            const FileResult& result = results[index];
            switch (result.state) {
                case FileResult::State::Written:
                    ++counts.written;
                    break;
                case FileResult::State::Failed:
                    ++counts.failed;
                    break;
                case FileResult::State::Skipped:
                    ++counts.skipped;
                    break;
                case FileResult::State::NotStarted:
                    // Stopped before it ended: it is reported with the rest at the end.
                    continue;
            }
            if (finished) finished(result);
        }
        const PoolCounts live = pool.Counts();
        counts.inFlight = live.InFlight();
        counts.elapsed = live.elapsed;
        counts.syncError = live.syncError;
        const auto shown = SteadyClock::now();
        if (progress && (over || shown - lastShown >= std::chrono::milliseconds(100))) {
            progress(counts);
            lastShown = shown;
        }
        if (over) break;
    }
    return results;
}

ReportRow RowOf(const FileResult& result) {
    ReportRow row;
    row.path = result.outcome.input;
    row.attempts = result.attempts;
    row.seconds = result.elapsed.count();
    row.bytesIn = result.outcome.bytesIn;
    switch (result.state) {
        case FileResult::State::Written:
            row.outcome = "written";
            row.output = result.outcome.output;
            row.bytesOut = result.outcome.bytesOut;
            return row;
        case FileResult::State::Skipped:
            row.outcome = "skipped";
            row.reason = FailureCode(result.outcome.failure.kind);
            row.message = GbkToUtf8(DescribeFailure(result.outcome.failure));
            return row;
        case FileResult::State::NotStarted: {
            row.outcome = "not-started";
            Failure stopped;
            stopped.kind = FailureKind::Stopped;
            row.reason = FailureCode(stopped.kind);
            row.message = GbkToUtf8(DescribeFailure(stopped));
            return row;
        }
        case FileResult::State::Failed:
            row.outcome = "failed";
            row.reason = FailureCode(result.outcome.failure.kind);
            row.message = GbkToUtf8(DescribeFailure(result.outcome.failure));
            return row;
    }
    return row;
}
