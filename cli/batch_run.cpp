#include "cli/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "generation/output_file.h"
#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// One worker's exchange in flight, as the supervising thread sees it.
struct Slot {
    std::atomic<bool> cancel{false};
    bool active = false;    // an attempt runs (guarded by the run's mutex)
    bool timedOut = false;  // its deadline passed and it was cancelled for that
    SteadyClock::time_point deadline;
};

struct Run {
    Run(const std::vector<BatchFile>& files, const BatchSettings& settings)
        : files(files), settings(settings) {}

    const std::vector<BatchFile>& files;
    const BatchSettings& settings;

    std::mutex mutex;
    std::condition_variable wake;  // workers waiting to retry, and the supervisor
    std::size_t next = 0;
    int inFlight = 0;
    int workersLeft = 0;
    bool stopping = false;
    std::vector<FileResult> results;
    std::deque<std::size_t> finished;
    std::vector<std::unique_ptr<Slot>> slots;
};

bool Exists(const NativePath& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

NativePath OutputPathOf(const NativePath& outDir, const NativePath& input) {
    const auto slash = input.rfind('/');
    const NativePath name = slash == NativePath::npos ? input : input.substr(slash + 1);
    return (outDir == "/" ? NativePath() : outDir) + "/" + name;
}

// True when the file holds valid UTF-8 (plain ASCII among it).
bool IsUtf8File(const NativePath& path) {
    const Bytes bytes = ReadWholeFile(path);
    return IsUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Re-encodes a written GBK output as UTF-8, whole or not at all.
void ConvertToUtf8(FileOutcome& outcome) {
    const Bytes gbk = ReadWholeFile(outcome.output);
    const Text utf8 = GbkToUtf8(Text(gbk.begin(), gbk.end()));
    const Bytes bytes(utf8.begin(), utf8.end());
    if (WriteWholeFile(outcome.output, bytes)) {
        outcome.bytesOut = bytes.size();
        return;
    }
    outcome.failure.kind = FailureKind::CannotWriteOutput;
    outcome.failure.detail = "cannot re-encode the output as UTF-8";
    outcome.output.clear();
}

FileResult ProcessOne(Run& run, Slot& slot, const BatchFile& file, std::mt19937& random) {
    const BatchSettings& settings = run.settings;
    const NativePath& input = file.input;
    FileResult result;
    result.outcome.input = input;
    const auto start = SteadyClock::now();
    if (settings.skipExisting && Exists(OutputPathOf(file.outDir, input))) {
        result.state = FileResult::State::Skipped;
        return result;
    }
    // The input's encoding is told before the upload: in place, its output replaces it.
    const bool utf8Output = settings.encoding == OutputEncoding::Utf8 ||
                            (settings.encoding == OutputEncoding::SameAsInput && IsUtf8File(input));
    const auto saveDirectory = [&file] { return file.outDir; };
    for (int attempt = 1;; ++attempt) {
        {
            std::scoped_lock lock(run.mutex);
            slot.cancel = run.stopping;
            slot.timedOut = false;
            slot.active = true;
            slot.deadline = SteadyClock::now() + settings.timeout;
        }
        result.outcome = UploadFile(input, saveDirectory, settings.service, &slot.cancel);
        result.attempts = attempt;
        bool timedOut;
        {
            std::scoped_lock lock(run.mutex);
            slot.active = false;
            timedOut = slot.timedOut;
        }
        Failure& failure = result.outcome.failure;
        // A cancel that the attempt's own deadline caused is a time-out, not a stop.
        if (timedOut && failure.kind == FailureKind::Stopped) failure.kind = FailureKind::TimedOut;
        if (failure.kind == FailureKind::None || !MayPass(failure) || attempt > settings.retries) {
            break;
        }
        std::unique_lock lock(run.mutex);
        if (run.wake.wait_for(lock, RetryDelay(settings.backoff, attempt, random),
                              [&] { return run.stopping; })) {
            break;
        }
    }
    result.elapsed = SteadyClock::now() - start;
    if (result.outcome.failure.kind == FailureKind::None && utf8Output) {
        ConvertToUtf8(result.outcome);
    }
    result.state = result.outcome.failure.kind == FailureKind::None ? FileResult::State::Written
                                                                    : FileResult::State::Failed;
    return result;
}

void Worker(Run& run, Slot& slot, unsigned seed) {
    std::mt19937 random(seed);
    for (;;) {
        std::size_t index;
        {
            std::scoped_lock lock(run.mutex);
            if (run.stopping || run.next >= run.files.size()) break;
            index = run.next++;
            ++run.inFlight;
        }
        FileResult result = ProcessOne(run, slot, run.files[index], random);
        std::scoped_lock lock(run.mutex);
        run.results[index] = std::move(result);
        run.finished.push_back(index);
        --run.inFlight;
    }
    std::scoped_lock lock(run.mutex);
    --run.workersLeft;
    run.wake.notify_all();
}

BatchProgress Counts(const Run& run, SteadyClock::time_point start) {
    BatchProgress progress;
    progress.total = static_cast<int>(run.files.size());
    progress.inFlight = run.inFlight;
    progress.elapsed = SteadyClock::now() - start;
    return progress;
}

}  // namespace

std::chrono::milliseconds RetryDelay(std::chrono::milliseconds first, int attempt,
                                     std::mt19937& random) {
    double delay = static_cast<double>(first.count());
    for (int i = 1; i < attempt && delay < 30'000; ++i) delay *= 2;
    delay = std::min(delay, 30'000.0);
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    return std::chrono::milliseconds(static_cast<long long>(delay * spread(random)));
}

bool MayPass(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::CannotConnect:
        case FailureKind::TimedOut:
        case FailureKind::Broken:
            return true;
        case FailureKind::HttpStatus:
        case FailureKind::ServiceReason:
        case FailureKind::NotJson:
            return failure.status >= 500 && failure.status <= 599;
        default:
            return false;
    }
}

std::vector<FileResult> RunBatch(const std::vector<BatchFile>& files, const BatchSettings& settings,
                                 const std::atomic<bool>& interrupt,
                                 const std::function<void(const FileResult&)>& finished,
                                 const std::function<void(const BatchProgress&)>& progress) {
    Run run(files, settings);
    run.results.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) run.results[i].outcome.input = files[i].input;
    const int workers =
        static_cast<int>(std::min<std::size_t>(std::max(settings.jobs, 1), files.size()));
    run.workersLeft = workers;
    for (int i = 0; i < workers; ++i) run.slots.push_back(std::make_unique<Slot>());

    const auto start = SteadyClock::now();
    std::random_device seeds;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back(Worker, std::ref(run), std::ref(*run.slots[i]), seeds());
    }

    BatchProgress counts;
    counts.total = static_cast<int>(files.size());
    auto lastShown = SteadyClock::time_point();
    for (;;) {
        std::vector<std::size_t> done;
        bool over;
        {
            std::unique_lock lock(run.mutex);
            run.wake.wait_for(lock, std::chrono::milliseconds(50));
            if (interrupt.load() && !run.stopping) {
                run.stopping = true;
                for (auto& slot : run.slots) slot->cancel = true;
                run.wake.notify_all();
            }
            const auto now = SteadyClock::now();
            if (settings.timeout.count() > 0) {
                for (auto& slot : run.slots) {
                    if (slot->active && !slot->timedOut && now >= slot->deadline) {
                        slot->timedOut = true;
                        slot->cancel = true;
                    }
                }
            }
            done.assign(run.finished.begin(), run.finished.end());
            run.finished.clear();
            over = run.workersLeft == 0;
            const BatchProgress current = Counts(run, start);
            counts.inFlight = current.inFlight;
            counts.elapsed = current.elapsed;
        }
        // The results are final once queued: the workers never touch them again.
        for (std::size_t index : done) {
            const FileResult& result = run.results[index];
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
                    break;
            }
            if (finished) finished(result);
        }
        const auto now = SteadyClock::now();
        if (progress && (over || now - lastShown >= std::chrono::milliseconds(100))) {
            progress(counts);
            lastShown = now;
        }
        if (over) break;
    }
    for (std::thread& thread : threads) thread.join();
    return std::move(run.results);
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

int JobsWithinFileLimit(int jobs, long openFiles) {
    const long usable = (openFiles - 32) / 4;
    return static_cast<int>(std::clamp<long>(usable, 1, std::max(jobs, 1)));
}
