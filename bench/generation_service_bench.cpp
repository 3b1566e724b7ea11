// Our batch against services of limited capacity: each benchmark starts a stand-in of its own
// with the arguments below and runs each batch of 4 KiB files in a fresh forked child, as the
// window runs it (bench/generation_bench.h, OurBatch). The ideal time of a service of width W
// that takes D per answer is files / W x D. Every GOAL line gives, beside its figure, what the
// stand-in served and refused during the batch (GET /standin/counts before and after), the peak
// threads of the child and its peak resident size.
//
// BM_Queueing        --width 8 --delay 500, 800 files; the window's policy with 20 s per
//                    attempt and no retries. Goal: all written within 1.2x the ideal (50 s).
// BM_Refusing/429    --width 8 --refuse-beyond 8 --delay 500 --retry-after 1, 600 files; the
//                    window's policy. Goal: >= 99 % written, refused requests <= 20 % of the
//                    files, within 1.5x the ideal (37.5 s). BM_Refusing/503: the same refused
//                    with 503; figures only.
// BM_Wide            --width 1024 --delay 2000, 2000 files. Goal: within 2.5x the ideal (3.9 s).
// BM_Fast            a stand-in that answers at once, 2000 files: ours (the limit learnt) and
//                    the window's policy with each fixed limit of 4, 8, 16, 32 and 64, in that
//                    order, three rounds. Goal: the median wall time of ours <= 1.25x the best
//                    median of a fixed limit.
// BM_ManyWaiting     --width 8, 50,000 files. Goal: all written, peak threads <= cores + 4;
//                    wall time, peak resident size and its growth per file reported.
//
// A whole run takes about five minutes and holds some 200 MB of files in the temporary folder:
//   build/bench/generation_bench --benchmark_filter='Queueing|Refusing|Wide|Fast|ManyWaiting'
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/generation_bench.h"
#include "bench/paired.h"
#include "generation/batch.h"
#include "json/json_object.h"
#include "tests/support/local_peer.h"

namespace genbench {
namespace {

// What the stand-in counted: requests to /api.php worked on and refused, the most worked on
// and waiting at once.
struct ServiceCounts {
    int served = -1;
    int refused = -1;
    int busiest = -1;
};

// The stand-in's counts now; -1 each when they cannot be had.
ServiceCounts CountsOf(const test_support::StandIn& standin) {
    ServiceCounts counts;
    Fd socket(test_support::ConnectLoopback(standin.Port()));
    if (socket.Get() < 0) return counts;
    const std::string request =
        "GET /standin/counts HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!WriteAll(socket.Get(), request.data(), request.size())) return counts;
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(socket.Get(), buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    const auto bodyStart = reply.find("\r\n\r\n");
    JsonObject json;
    if (bodyStart == std::string::npos || !json.Parse(reply.substr(bodyStart + 4))) return counts;
    counts.served = static_cast<int>(json.GetNumber("served"));
    counts.refused = static_cast<int>(json.GetNumber("refused"));
    counts.busiest = static_cast<int>(json.GetNumber("busiest"));
    return counts;
}

// One batch against a stand-in, with what the stand-in counted during it.
struct Measured {
    BatchRun run;
    int served = 0;
    int refused = 0;
    int busiest = 0;  // the most since the stand-in started
};

// Runs our batch of `inputs` with `policy` against `standin` in a fresh child, its outputs
// into a folder of `root` that is removed afterwards; nullopt when the child did not answer.
std::optional<Measured> Measure(const test_support::StandIn& standin,
                                const std::vector<NativePath>& inputs, const fs::path& root,
                                const PoolPolicy& policy, std::chrono::seconds limit) {
    const fs::path saveDirectory = root / "out";
    fs::create_directories(saveDirectory);
    const ServiceCounts before = CountsOf(standin);
    const std::optional<BatchRun> run =
        InChild<BatchRun>([&] { return OurBatch(inputs, saveDirectory, policy, limit); });
    const ServiceCounts after = CountsOf(standin);
    fs::remove_all(saveDirectory);
    if (!run) return std::nullopt;
    return Measured{*run, after.served - before.served, after.refused - before.refused,
                    after.busiest};
}

// A stand-in started with `arguments` for one benchmark; skips the benchmark when it does not
// start.
std::unique_ptr<test_support::StandIn> Service(benchmark::State& state,
                                               std::vector<std::string> arguments) {
    test_support::StandInOptions options;
    options.arguments = std::move(arguments);
    auto standin = std::make_unique<test_support::StandIn>(options);
    if (standin->Running()) return standin;
    state.SkipWithError(("the stand-in did not start: " + standin->Problem()).c_str());
    return nullptr;
}

// `count` input files in a folder of `root`; skips the benchmark when they cannot be written.
std::optional<std::vector<NativePath>> Inputs(benchmark::State& state, const fs::path& root,
                                              int count) {
    std::vector<NativePath> inputs = MakeInputs(root / "in", count);
    if (static_cast<int>(inputs.size()) == count) return inputs;
    state.SkipWithError("cannot prepare the files");
    return std::nullopt;
}

// files / width x delay, in seconds.
double IdealSeconds(int files, int width, std::chrono::milliseconds delay) {
    return static_cast<double>(files) / width * std::chrono::duration<double>(delay).count();
}

// The figures that every GOAL line of a batch ends with.
std::string Figures(const Measured& measured) {
    const BatchRun& run = measured.run;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%d written, %d failed, %d unprocessed%s; %d attempts, %d pauses resumed; "
                  "stand-in served %d, refused %d, busiest %d; peak threads %d, peak RSS %.1f MiB",
                  run.written, run.failed, run.unprocessed, run.finished ? "" : " (cut short)",
                  run.attempts, run.pauses, measured.served, measured.refused, measured.busiest,
                  run.peakThreads, static_cast<double>(run.peakRssKb) / 1024);
    return text;
}

void SetCounters(benchmark::State& state, const Measured& measured, double ideal) {
    const BatchRun& run = measured.run;
    state.SetIterationTime(run.seconds);
    state.counters["to_ideal"] = run.seconds / ideal;
    state.counters["outputs"] = run.outputs;
    state.counters["served"] = measured.served;
    state.counters["refused"] = measured.refused;
    state.counters["peak_threads"] = run.peakThreads;
    state.counters["peak_rss_mb"] = static_cast<double>(run.peakRssKb) / 1024;
}

constexpr int kWidth = 8;
constexpr std::chrono::milliseconds kDelay{500};

void BM_Queueing(benchmark::State& state) {
    constexpr int kFiles = 800;
    const std::unique_ptr<test_support::StandIn> standin = Service(
        state, {"--width", std::to_string(kWidth), "--delay", std::to_string(kDelay.count())});
    if (!standin) return;
    TempFolder root("generation-bench-queueing");
    const std::optional<std::vector<NativePath>> inputs = Inputs(state, root.Path(), kFiles);
    if (!inputs) return;
    PoolPolicy policy = WindowPoolPolicy(standin->Url("/api.php"));
    policy.attemptTimeout = std::chrono::seconds(20);
    policy.retry.retries = 0;
    const double ideal = IdealSeconds(kFiles, kWidth, kDelay);
    for (auto _ : state) {
        const std::optional<Measured> measured =
            Measure(*standin, *inputs, root.Path(), policy, std::chrono::seconds(150));
        if (!measured) {
            state.SkipWithError("the batch's child did not answer");
            return;
        }
        SetCounters(state, *measured, ideal);
        std::printf(
            "GOAL queueing service (width %d, %lld ms): %d of %d outputs in %.1f s, %.2fx the "
            "ideal %.1f s (goal: all within 1.2x; %s)\n",
            kWidth, static_cast<long long>(kDelay.count()), measured->run.outputs, kFiles,
            measured->run.seconds, measured->run.seconds / ideal, ideal,
            Figures(*measured).c_str());
    }
}
BENCHMARK(BM_Queueing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Refusing(benchmark::State& state) {
    constexpr int kFiles = 600;
    const int status = static_cast<int>(state.range(0));
    const std::unique_ptr<test_support::StandIn> standin =
        Service(state, {"--width", std::to_string(kWidth), "--refuse-beyond",
                        std::to_string(kWidth), "--refuse-status", std::to_string(status),
                        "--retry-after", "1", "--delay", std::to_string(kDelay.count())});
    if (!standin) return;
    TempFolder root("generation-bench-refusing");
    const std::optional<std::vector<NativePath>> inputs = Inputs(state, root.Path(), kFiles);
    if (!inputs) return;
    const double ideal = IdealSeconds(kFiles, kWidth, kDelay);
    for (auto _ : state) {
        const std::optional<Measured> measured =
            Measure(*standin, *inputs, root.Path(), WindowPoolPolicy(standin->Url("/api.php")),
                    std::chrono::seconds(120));
        if (!measured) {
            state.SkipWithError("the batch's child did not answer");
            return;
        }
        SetCounters(state, *measured, ideal);
        const BatchRun& run = measured->run;
        const std::string goal = status == 429
                                     ? "goal: >= 99 % written, refused <= 20 % of the files, "
                                       "within 1.5x"
                                     : "figures only";
        std::printf(
            "GOAL service refusing with %d beyond width %d (%lld ms): %.1f %% written, refused "
            "%.1f %% of the files, in %.1f s, %.2fx the ideal %.1f s (%s; %s)\n",
            status, kWidth, static_cast<long long>(kDelay.count()), 100.0 * run.outputs / kFiles,
            100.0 * measured->refused / kFiles, run.seconds, run.seconds / ideal, ideal,
            goal.c_str(), Figures(*measured).c_str());
    }
}
BENCHMARK(BM_Refusing)
    ->ArgName("status")
    ->Arg(429)
    ->Arg(503)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_Wide(benchmark::State& state) {
    constexpr int kFiles = 2000;
    constexpr int kWideWidth = 1024;
    constexpr std::chrono::milliseconds kLongDelay{2000};
    const std::unique_ptr<test_support::StandIn> standin = Service(
        state,
        {"--width", std::to_string(kWideWidth), "--delay", std::to_string(kLongDelay.count())});
    if (!standin) return;
    TempFolder root("generation-bench-wide");
    const std::optional<std::vector<NativePath>> inputs = Inputs(state, root.Path(), kFiles);
    if (!inputs) return;
    const double ideal = IdealSeconds(kFiles, kWideWidth, kLongDelay);
    for (auto _ : state) {
        const std::optional<Measured> measured =
            Measure(*standin, *inputs, root.Path(), WindowPoolPolicy(standin->Url("/api.php")),
                    std::chrono::seconds(60));
        if (!measured) {
            state.SkipWithError("the batch's child did not answer");
            return;
        }
        SetCounters(state, *measured, ideal);
        std::printf(
            "GOAL wide service (width %d, %lld ms): %d of %d outputs in %.1f s, %.2fx the ideal "
            "%.1f s (goal: within 2.5x; %s)\n",
            kWideWidth, static_cast<long long>(kLongDelay.count()), measured->run.outputs, kFiles,
            measured->run.seconds, measured->run.seconds / ideal, ideal,
            Figures(*measured).c_str());
    }
}
BENCHMARK(BM_Wide)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Fast(benchmark::State& state) {
    constexpr int kFiles = 2000;
    constexpr int kRounds = 3;
    constexpr int kFixed[] = {4, 8, 16, 32, 64};
    constexpr int kSides = 1 + static_cast<int>(std::size(kFixed));
    const std::unique_ptr<test_support::StandIn> standin = Service(state, {});
    if (!standin) return;
    TempFolder root("generation-bench-fast");
    const std::optional<std::vector<NativePath>> inputs = Inputs(state, root.Path(), kFiles);
    if (!inputs) return;
    const PoolPolicy learnt = WindowPoolPolicy(standin->Url("/api.php"));
    // Side 0 is ours, side i the fixed limit kFixed[i - 1].
    std::vector<double> seconds[kSides];
    int missing[kSides] = {};
    int mostThreads = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int side = 0; side < kSides; ++side) {
                PoolPolicy policy = learnt;
                if (side > 0) policy.maxInFlight = kFixed[side - 1];
                const std::optional<Measured> measured =
                    Measure(*standin, *inputs, root.Path(), policy, std::chrono::seconds(120));
                if (!measured || !measured->run.finished) {
                    state.SkipWithError("a batch did not finish");
                    return;
                }
                seconds[side].push_back(measured->run.seconds);
                missing[side] += kFiles - measured->run.outputs;
                if (side == 0) mostThreads = std::max(mostThreads, measured->run.peakThreads);
            }
        }
        state.SetIterationTime(paired::Median(seconds[0]));
    }
    const double ours = paired::Median(seconds[0]);
    int best = 1;
    std::string fixedFigures;
    for (int side = 1; side < kSides; ++side) {
        const double median = paired::Median(seconds[side]);
        if (median < paired::Median(seconds[best])) best = side;
        state.counters["fixed_" + std::to_string(kFixed[side - 1]) + "_ms"] = median * 1e3;
        fixedFigures += (side > 1 ? ", " : "") + std::to_string(kFixed[side - 1]) + ": " +
                        std::to_string(static_cast<int>(median * 1e3)) + " ms";
    }
    const double bestFixed = paired::Median(seconds[best]);
    int fixedMissing = 0;
    for (int side = 1; side < kSides; ++side) fixedMissing += missing[side];
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["to_best_fixed"] = ours / bestFixed;
    state.counters["ours_missing"] = missing[0];
    std::printf(
        "GOAL fast service, %d files: ours %.0f ms, %.2fx the best fixed limit (%d, %.0f ms) "
        "(goal <= 1.25x; medians of %d rounds; fixed limits %s; %d outputs missing of ours, %d "
        "of the fixed; ours at most %d threads)\n",
        kFiles, ours * 1e3, ours / bestFixed, kFixed[best - 1], bestFixed * 1e3, kRounds,
        fixedFigures.c_str(), missing[0], fixedMissing, mostThreads);
}
BENCHMARK(BM_Fast)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ManyWaiting(benchmark::State& state) {
    constexpr int kFiles = 50000;
    const std::unique_ptr<test_support::StandIn> standin =
        Service(state, {"--width", std::to_string(kWidth)});
    if (!standin) return;
    TempFolder root("generation-bench-many");
    const std::optional<std::vector<NativePath>> inputs = Inputs(state, root.Path(), kFiles);
    if (!inputs) return;
    const unsigned cores = std::thread::hardware_concurrency();
    for (auto _ : state) {
        const std::optional<Measured> measured =
            Measure(*standin, *inputs, root.Path(), WindowPoolPolicy(standin->Url("/api.php")),
                    std::chrono::seconds(600));
        if (!measured) {
            state.SkipWithError("the batch's child did not answer");
            return;
        }
        const BatchRun& run = measured->run;
        const double growthBytesPerFile =
            static_cast<double>(run.peakRssKb - run.startRssKb) * 1024 / kFiles;
        state.SetIterationTime(run.seconds);
        state.counters["outputs"] = run.outputs;
        state.counters["peak_threads"] = run.peakThreads;
        state.counters["peak_rss_mb"] = static_cast<double>(run.peakRssKb) / 1024;
        state.counters["rss_bytes_per_file"] = growthBytesPerFile;
        std::printf(
            "GOAL %d files waiting on a service of width %d: %d outputs in %.1f s, peak threads "
            "%d (goal: all written, threads <= %u, cores + 4); peak RSS %.1f MiB, %.0f bytes "
            "per file beyond the %.1f MiB at the start (%s)\n",
            kFiles, kWidth, run.outputs, run.seconds, run.peakThreads, cores + 4,
            static_cast<double>(run.peakRssKb) / 1024, growthBytesPerFile,
            static_cast<double>(run.startRssKb) / 1024, Figures(*measured).c_str());
    }
}
BENCHMARK(BM_ManyWaiting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace genbench
