// BM_WaitingMemory   10,000 files of 4 KiB against a stand-in of its own that answers each
//                    upload 5 s late (--delay 5000) on 4,096 threads (the rest of the uploads
//                    wait in its queue, connected), in a fresh forked child: the peak resident
//                    size (VmHWM, reset before the batch) beyond the size before it, per upload
//                    in flight at the busiest moment (the pool's own count, sampled), less the
//                    4 KiB of the file that each holds. One run: it holds some 14,000 threads
//                    on the machine for about 20 s. Goal: kb_per_in_flight <= 64.
// BM_LargeReply      One file whose reply is 50 MB (the reply peer's /huge), in a fresh child:
//                    the growth of the peak resident size over the size of the reply. Three
//                    runs, median. Goal: of_reply <= 3.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/generation_bench.h"
#include "bench/paired.h"
#include "generation/batch.h"
#include "generation/shared_state.h"

namespace genbench {
namespace {

constexpr int kWaitingFiles = 10000;
constexpr auto kLateReply = std::chrono::milliseconds(5000);
constexpr std::size_t kLateThreads = 4096;
constexpr int kWaitingRuns = 1;
// BM_LargeReply runs three children and reports the median of their ratios.
constexpr int kMemoryRuns = 3;

// Comes back from the child through a pipe as raw bytes, so it must stay trivially copyable:
// InChild asserts this, which rules out strings and vectors here.
struct MemoryRun {
    long beforeKb = 0;
    long peakKb = 0;
    int mostInFlight = 0;
    int outputs = 0;
    double seconds = 0;
    bool finished = false;
};

MemoryRun WaitingBatch(const std::vector<NativePath>& inputs, const fs::path& saveDirectory,
                       const Text& url) {
    MemoryRun run;
    InitGlobals();
    SetImportedFiles(inputs);
    SetSaveDirectory(saveDirectory.string());
    QuietDialogs dialogs;
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    // Resetting first makes the VmHWM read after the batch count from here, so that growth means
    // the peak of this batch minus beforeKb.
    ResetPeakRss();
    run.beforeKb = StatusKb("VmRSS:");
    UploadPool pool(WindowPoolPolicy(url));
    // Polls the pool's own count every 20 ms until `done`; a peak of in-flight uploads that lasts
    // less than one interval may go unseen.
    std::thread sampler([&] {
        while (!done.load()) {
            most = std::max(most.load(), pool.InFlight());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    OnBatchClicked(dialogs, pool);
    // A batch not over within 300 s returns false here, and the benchmark then skips with an
    // error.
    run.finished = pool.Wait(std::chrono::seconds(300));
    run.seconds = Seconds(Clock::now() - start);
    run.peakKb = StatusKb("VmHWM:");
    done = true;
    sampler.join();
    run.mostInFlight = most.load();
    for (const NativePath& input : inputs) {
        std::error_code error;
        run.outputs += fs::file_size(saveDirectory / fs::path(input).filename(), error) > 0;
    }
    return run;
}

void BM_WaitingMemory(benchmark::State& state) {
    test_support::StandInOptions options;
    options.arguments = {"--threads", std::to_string(kLateThreads), "--delay",
                         std::to_string(kLateReply.count())};
    test_support::StandIn late(options);
    if (!late.Running()) {
        state.SkipWithError("the late stand-in did not start");
        return;
    }
    TempFolder root("generation-bench-memory");
    const std::vector<NativePath> inputs = MakeInputs(root.Path() / "in", kWaitingFiles);
    std::vector<double> perUpload, peaks, inFlight, seconds;
    int missing = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWaitingRuns; ++i) {
            const fs::path saveDirectory = root.Path() / ("out-" + std::to_string(i));
            fs::create_directories(saveDirectory);
            const std::optional<MemoryRun> run = InChild<MemoryRun>(
                [&] { return WaitingBatch(inputs, saveDirectory, late.Url("/api.php")); });
            fs::remove_all(saveDirectory);
            // A zero mostInFlight is rejected as well, since it is the divisor below.
            if (!run || !run->finished || run->mostInFlight <= 0) {
                state.SkipWithError("the batch did not finish");
                return;
            }
            missing += kWaitingFiles - run->outputs;
            // For example, a peak of 700,000 kB over 100,000 kB before, with 10,000 in flight,
            // gives 60 kB each; less the 4 KiB input, that is 56, within the goal of 64.
            const double growthKb = static_cast<double>(run->peakKb - run->beforeKb);
            perUpload.push_back(growthKb / run->mostInFlight -
                                static_cast<double>(kFileSize) / 1024);
            peaks.push_back(static_cast<double>(run->peakKb) / 1024);
            inFlight.push_back(run->mostInFlight);
            seconds.push_back(run->seconds);
        }
        // Manual time is the median duration of the batch measured inside the child, so the fork,
        // the input files and the removal of outputs stay out of it.
        state.SetIterationTime(paired::Median(seconds));
    }
    state.counters["kb_per_in_flight"] = paired::Median(perUpload);
    state.counters["peak_rss_mb"] = paired::Median(peaks);
    state.counters["in_flight"] = paired::Median(inFlight);
    state.counters["missing"] = missing;
    std::printf(
        "GOAL memory while waiting: %.1f KiB per upload in flight beyond its input "
        "(goal <= 64; %.0f in flight, peak %.0f MiB, %d outputs missing)\n",
        paired::Median(perUpload), paired::Median(inFlight), paired::Median(peaks), missing);
}
// A single iteration, because one iteration already holds thousands of threads for some 20 s.
BENCHMARK(BM_WaitingMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

struct LargeRun {
    long beforeKb = 0;
    long peakKb = 0;
    std::size_t outputBytes = 0;
};

// Runs in the child: it writes one input, sets the globals that ProcessOneFile reads, and the
// output takes the input's file name inside "out".
LargeRun LargeReply(const fs::path& folder, const Text& url) {
    LargeRun run;
    const fs::path input = folder / "in" / "article.txt";
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    WriteFile(input, GbkText(kFileSize, 5));
    InitGlobals();
    SetImportedFiles({input.string()});
    SetSaveDirectory((folder / "out").string());
    ResetPeakRss();
    run.beforeKb = StatusKb("VmRSS:");
    ProcessOneFile(input.string(), url);
    run.peakKb = StatusKb("VmHWM:");
    std::error_code error;
    run.outputBytes = fs::file_size(folder / "out" / "article.txt", error);
    return run;
}

void BM_LargeReply(benchmark::State& state) {
    if (TheReplyPeer().Port() == 0) {
        state.SkipWithError("the reply peer did not start");
        return;
    }
    const Text url = TheReplyPeer().Url("/huge");
    std::vector<double> ofReply;
    std::size_t output = 0;
    for (auto _ : state) {
        for (int i = 0; i < kMemoryRuns; ++i) {
            TempFolder folder("generation-bench-large");
            const std::optional<LargeRun> run =
                InChild<LargeRun>([&] { return LargeReply(folder.Path(), url); });
            if (!run || run->outputBytes == 0) {
                state.SkipWithError("the large reply was not written");
                return;
            }
            output = run->outputBytes;
            // Peak growth in bytes over the 50 MiB reply: a growth of 102,400 kB gives 102,400 ×
            // 1024 / 52,428,800 = 2.0.
            ofReply.push_back(static_cast<double>(run->peakKb - run->beforeKb) * 1024 /
                              static_cast<double>(kHugeReplySize));
        }
    }
    state.counters["of_reply"] = paired::Median(ofReply);
    // The size of the last written output in MiB.
    state.counters["output_mb"] = static_cast<double>(output) / (1 << 20);
    std::printf("GOAL 50 MB reply: peak memory %.2fx the reply (goal <= 3x; output %.1f MiB)\n",
                paired::Median(ofReply), static_cast<double>(output) / (1 << 20));
}
BENCHMARK(BM_LargeReply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace genbench
