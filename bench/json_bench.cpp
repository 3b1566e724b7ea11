// Costs of the JSON object, each measured against the obvious baseline in the same run.
//
// Every comparison runs ours and the baseline in turn, ours first, for several pairs, so that
// both sides see the same state of a machine that other work shares; it reports the median time
// of one operation on each side (ours_us, baseline_us) and the median of the per-pair ratios
// ours / baseline as a percentage (ratio_pct) on one line.
//
// - Engine lifetime: what one engine costs in the calling thread's CPU time, one engine after
//   another as batch workers make them: made and ready for Parse (the heap, then the engine
//   script), then ended. Against a bare Duktape heap on malloc that loads the whole engine
//   script's bytecode, ended by Duktape's own heap destruction. Counters: ours' heap_us,
//   script_us, ready_us (the two together) and teardown_us, the baseline's ready and teardown, and
//   the median ratio of each (ready_ratio_pct, teardown_ratio_pct). Each is the median over
//   samples of 200 engines, taken in interleaved pairs.
// - Engine creation: the engine script loaded from the per-process bytecode against compiling
//   its text.
// - Parse + GetText("str") of a reply against a bare Duktape JSON.parse of the same reply
//   (already in UTF-8) on one long-lived heap, reading the same member; ours also pays for a
//   fresh engine per Parse and for the GBK conversions both ways.
// - GetMemberNames and Count of an object of many members against bare Duktape listing or
//   counting the keys of the same object on a heap of its own; names and count carry what ours
//   returned, which must be the number of members.
// - GetMemberNames against the list that the object once built by adding every name to a text,
//   run on an engine without a time budget, at sizes where that still ends.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "duktape.h"
#include "json/engine_script.h"
#include "json/json_object.h"
#include "json/script_engine.h"
#include "text/codepage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 7;
// Each side of a pair repeats its operation until it has run for about this long.
constexpr double kSideSeconds = 0.02;

// GBK bytes of the characters 中 and 文.
const Text kChinese = "\xD6\xD0\xCE\xC4";

double SecondsFor(const std::function<void()>& run, int repetitions) {
    const auto start = Clock::now();
    for (int i = 0; i < repetitions; ++i) run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `ours` and `baseline` in turn, kPairs pairs, and reports the medians and the median
// ratio as counters. Both are run once first, which tells how often to repeat each in a sample.
void ComparePairs(benchmark::State& state, const std::function<void()>& ours,
                  const std::function<void()>& baseline) {
    const double once = std::max(SecondsFor(ours, 1), SecondsFor(baseline, 1));
    const int repetitions = std::clamp(static_cast<int>(kSideSeconds / once), 1, 100000);
    paired::Run(
        state, kPairs, benchmark::kMicrosecond,
        [&] {
            ours();
            return true;
        },
        [&] {
            baseline();
            return true;
        },
        repetitions);
}

struct HeapCloser {
    void operator()(duk_context* context) const { duk_destroy_heap(context); }
};
using Heap = std::unique_ptr<duk_context, HeapCloser>;

// A reply of about `size` bytes, shaped as the service's: the rewritten text in "str" (ASCII
// with GBK characters spread through it) and a short "ck".
Text MakeReply(std::size_t size) {
    Text str;
    while (str.size() + 40 < size) str += "rewritten text, line " + kChinese + "\\n";
    return "{\"ck\":\"" + kChinese + " 98%\",\"str\":\"" + str + "\"}";
}

// An object of `size` members m0, m1, ... holding 0, 1, ...
Text MakeObject(int size) {
    Text json = "{";
    for (int i = 0; i < size; ++i) {
        if (i > 0) json += ",";
        json += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return json + "}";
}

// The CPU time that the calling thread has used, in seconds.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Mean CPU seconds of each phase of an engine's life.
struct LifeTimes {
    double heap = 0;
    double script = 0;
    double teardown = 0;
    double Ready() const { return heap + script; }
};

// Makes, readies and ends `count` engines one after another as `side` does, timing each phase
// in the thread's CPU time; false when one could not be made.
template <class Side>
bool TimeLives(Side& side, int count, LifeTimes& times) {
    LifeTimes total;
    for (int i = 0; i < count; ++i) {
        const double start = ThreadCpuSeconds();
        if (!side.Make()) return false;
        const double made = ThreadCpuSeconds();
        if (!side.Ready()) return false;
        const double ready = ThreadCpuSeconds();
        side.End();
        const double ended = ThreadCpuSeconds();
        total.heap += made - start;
        total.script += ready - made;
        total.teardown += ended - ready;
    }
    times = {total.heap / count, total.script / count, total.teardown / count};
    return true;
}

// An engine as JsonObject::Parse makes one.
struct OurEngine {
    std::unique_ptr<ScriptEngine> engine;
    bool Make() { return (engine = ScriptEngine::Create()) != nullptr; }
    bool Ready() { return AddEngineScript(*engine); }
    void End() { engine.reset(); }
};

duk_ret_t LoadBytecode(duk_context* ctx, void* udata) {
    const auto& bytecode = *static_cast<const Bytes*>(udata);
    void* buffer = duk_push_fixed_buffer(ctx, bytecode.size());
    std::memcpy(buffer, bytecode.data(), bytecode.size());
    duk_load_function(ctx);
    duk_call(ctx, 0);
    return 0;
}

// The way engines were made before: a Duktape heap on malloc, the whole engine script's bytecode
// loaded into it, the heap destroyed by Duktape.
struct BaselineEngine {
    const Bytes* bytecode;
    Heap heap;
    bool Make() {
        heap.reset(duk_create_heap_default());
        return heap != nullptr;
    }
    bool Ready() {
        const bool ok = duk_safe_call(heap.get(), LoadBytecode, const_cast<Bytes*>(bytecode), 0,
                                      1) == DUK_EXEC_SUCCESS;
        duk_pop(heap.get());
        return ok;
    }
    void End() { heap.reset(); }
};

void EngineLifetime(benchmark::State& state) {
    // The whole engine script as bytecode, compiled as the object once compiled it.
    const Bytes bytecode = ScriptEngine::Create()->Compile(EngineScript());
    OurEngine ours;
    BaselineEngine baseline{&bytecode, nullptr};
    constexpr int kPerSample = 200;
    std::vector<double> heap, script, ready, teardown, baselineReady, baselineTeardown, readyRatios,
        teardownRatios;
    for (auto _ : state) {
        for (int pair = 0; pair < 2 * kPairs + 1; ++pair) {
            LifeTimes o, b;
            if (!TimeLives(ours, kPerSample, o) || !TimeLives(baseline, kPerSample, b)) {
                state.SkipWithError("an engine was not made");
                return;
            }
            heap.push_back(o.heap);
            script.push_back(o.script);
            ready.push_back(o.Ready());
            teardown.push_back(o.teardown);
            baselineReady.push_back(b.Ready());
            baselineTeardown.push_back(b.teardown);
            readyRatios.push_back(o.Ready() / b.Ready());
            teardownRatios.push_back(o.teardown / b.teardown);
        }
        state.SetIterationTime(paired::Median(ready) + paired::Median(teardown));
    }
    state.counters["heap_us"] = paired::Median(heap) * 1e6;
    state.counters["script_us"] = paired::Median(script) * 1e6;
    state.counters["ready_us"] = paired::Median(ready) * 1e6;
    state.counters["teardown_us"] = paired::Median(teardown) * 1e6;
    state.counters["baseline_ready_us"] = paired::Median(baselineReady) * 1e6;
    state.counters["baseline_teardown_us"] = paired::Median(baselineTeardown) * 1e6;
    state.counters["ready_ratio_pct"] = paired::Median(readyRatios) * 100;
    state.counters["teardown_ratio_pct"] = paired::Median(teardownRatios) * 100;
}

void EngineCreation(benchmark::State& state) {
    const Text script = EngineScript();
    ComparePairs(
        state,
        [] {
            auto engine = ScriptEngine::Create();
            AddEngineScript(*engine);
            engine->Eval("var da={}");
        },
        [&script] {
            auto engine = ScriptEngine::Create();
            engine->AddCode(script);
            engine->Eval("var da={}");
        });
}

// The heap alone, without any script: the floor under engine creation.
void EngineWithoutScript(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = ScriptEngine::Create();
        benchmark::DoNotOptimize(engine.get());
    }
}

void ConstructJsonObject(benchmark::State& state) {
    for (auto _ : state) {
        JsonObject object;
        benchmark::DoNotOptimize(&object);
    }
}

duk_ret_t ParseAndRead(duk_context* ctx, void*) {
    duk_json_decode(ctx, -1);
    duk_get_prop_string(ctx, -1, "str");
    duk_require_string(ctx, -1);
    return 1;
}

void ParseAndGetText(benchmark::State& state) {
    const Text reply = MakeReply(static_cast<std::size_t>(state.range(0)));
    const Text utf8 = GbkToUtf8(reply);
    JsonObject object;
    Heap heap(duk_create_heap_default());
    duk_context* ctx = heap.get();
    bool ok = true;
    ComparePairs(
        state,
        [&] {
            object.Parse(reply);
            ok = !object.GetText("str").empty() && ok;
        },
        [&] {
            duk_push_lstring(ctx, utf8.data(), utf8.size());
            ok = duk_safe_call(ctx, ParseAndRead, nullptr, 1, 1) == DUK_EXEC_SUCCESS && ok;
            duk_pop(ctx);
        });
    if (!ok) state.SkipWithError("a reply was not read");
}

// A bare heap holding the object of `size` members as the global o.
Heap BareHeapWithObject(int size) {
    Heap heap(duk_create_heap_default());
    const Text json = MakeObject(size);
    duk_push_lstring(heap.get(), json.data(), json.size());
    duk_json_decode(heap.get(), -1);
    duk_put_global_string(heap.get(), "o");
    return heap;
}

// Evaluates `code` on a bare heap and drops the value.
void BareEval(duk_context* ctx, const char* code) {
    duk_peval_string(ctx, code);
    duk_pop(ctx);
}

void MemberNames(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    JsonObject object;
    object.Parse(MakeObject(size));
    Heap heap = BareHeapWithObject(size);
    int names = 0;
    ComparePairs(
        state,
        [&] {
            TextArray list;
            names = object.GetMemberNames(list);
        },
        [&] { BareEval(heap.get(), "Object.keys(o).join(',')"); });
    state.counters["names"] = names;
    if (names != size) state.SkipWithError("names missing");
}

void Count(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    JsonObject object;
    object.Parse(MakeObject(size));
    Heap heap = BareHeapWithObject(size);
    int count = 0;
    ComparePairs(
        state, [&] { count = object.Count(); },
        [&] { BareEval(heap.get(), "Object.keys(o).length"); });
    state.counters["count"] = count;
    if (count != size) state.SkipWithError("wrong count");
}

// GetMemberNames against the names listed by adding each to a text, on an engine whose calls
// may run as long as they take.
void MemberNamesAgainstConcatenation(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Text json = MakeObject(size);
    JsonObject object;
    object.Parse(json);
    auto engine =
        ScriptEngine::Create(ScriptLimits{std::chrono::hours(1), ScriptLimits().memoryCap});
    AddEngineScript(*engine);
    engine->ReadJson("da", json);
    int names = 0;
    ComparePairs(
        state,
        [&] {
            TextArray list;
            names = object.GetMemberNames(list);
        },
        [&] {
            engine->EvalText("var ary=''; for (var key in da) {ary=ary+ key+','; }");
            engine->EvalReleased("ary=null");
        });
    state.counters["names"] = names;
    if (names != size) state.SkipWithError("names missing");
}

BENCHMARK(EngineLifetime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineCreation)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineWithoutScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConstructJsonObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseAndGetText)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MemberNames)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Count)->Arg(50000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(MemberNamesAgainstConcatenation)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
