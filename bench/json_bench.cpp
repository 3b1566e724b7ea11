// Costs of the JSON object, each measured against the obvious baseline in the same run.
//
// Every comparison runs ours and the baseline in turn, ours first, for several pairs, so that
// both sides see the same state of a machine that other work shares; it reports the median time
// of one operation on each side (ours_us, baseline_us) and the median of the per-pair ratios
// ours / baseline as a percentage (ratio_pct) on one line.
//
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

#include <algorithm>
#include <chrono>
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
