// Ours against a baseline, measured pair by pair: a sample of ours, then a sample of the
// baseline, again and again. Whatever slows the machine down during the run (other processes,
// frequency changes) then falls on both sides of a pair alike instead of on whichever side
// happened to run during it, and the median of the per-pair ratios stays put from run to run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace paired {

// Fewer pairs than this give no median worth the name.
inline constexpr int kMinPairs = 5;

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `pairs` pairs (at least kMinPairs) of a sample of `ours` and a sample of `baseline`,
// each timed by the wall clock: `repetitions` calls of the side, each returning false when it
// failed, with the time of one call as the sample (repeat calls too short to time alone). Meant for
// a benchmark registered with Iterations(1) and UseManualTime(): its time is the median sample of
// ours, and its counters, on the same line, are the median samples of both sides, in `unit`
// ("ours_ms" and "baseline_ms" for milliseconds), the number of pairs, and "ratio_pct": the
// median over the pairs of ours' time as a percentage of the baseline's (below 100: ours is
// faster). The CPU column covers the whole run, both sides of every pair.
template <class Ours, class Baseline>
void Run(benchmark::State& state, int pairs, benchmark::TimeUnit unit, Ours&& ours,
         Baseline&& baseline, int repetitions = 1) {
    pairs = std::max(pairs, kMinPairs);
    repetitions = std::max(repetitions, 1);
    const auto seconds = [repetitions](auto& side, double& taken) {
        bool ok = true;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions && ok; ++i) ok = side();
        taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                repetitions;
        return ok;
    };
    std::vector<double> oursTimes, baselineTimes, ratios;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            double oursTime = 0, baselineTime = 0;
            if (!seconds(ours, oursTime)) {
                state.SkipWithError("a sample of ours failed");
                break;
            }
            if (!seconds(baseline, baselineTime)) {
                state.SkipWithError("a sample of the baseline failed");
                break;
            }
            oursTimes.push_back(oursTime);
            baselineTimes.push_back(baselineTime);
            ratios.push_back(oursTime / baselineTime);
        }
        state.SetIterationTime(Median(oursTimes));
    }
    const double perSecond = unit == benchmark::kSecond        ? 1
                             : unit == benchmark::kMillisecond ? 1e3
                             : unit == benchmark::kMicrosecond ? 1e6
                                                               : 1e9;
    const std::string suffix = unit == benchmark::kSecond        ? "_s"
                               : unit == benchmark::kMillisecond ? "_ms"
                               : unit == benchmark::kMicrosecond ? "_us"
                                                                 : "_ns";
    state.counters["ours" + suffix] = Median(oursTimes) * perSecond;
    state.counters["baseline" + suffix] = Median(baselineTimes) * perSecond;
    state.counters["pairs"] = static_cast<double>(ratios.size());
    // A percentage rather than the plain ratio: the console prints 0.91 as "910m".
    state.counters["ratio_pct"] = Median(ratios) * 100;
}

}  // namespace paired
