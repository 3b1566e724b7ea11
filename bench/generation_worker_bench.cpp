// BM_WorkerSteps     The steps of one batch worker, each timed alone, and a whole ProcessOneFile
//                    run sequentially: where a batch's time goes.
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/generation_bench.h"
#include "bench/paired.h"
#include "generation/batch.h"
#include "generation/output_file.h"
#include "generation/protocol.h"
#include "generation/shared_state.h"
#include "json/json_object.h"
#include "text/primitives.h"
#include "web/web_access.h"

namespace genbench {
namespace {

void* DoNothing(void*) { return nullptr; }

// Starts and joins one thread with the stack size that workers get, so thread_us times thread
// creation and joining alone; returns false and joins nothing when the attributes or the thread
// cannot be made.
bool StartThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, DoNothing, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    return started;
}

void BM_WorkerSteps(benchmark::State& state) {
    if (!StandinReady(state)) return;
    const Text url = PromptUrl();
    TempFolder folder("generation-bench-worker");
    const fs::path input = folder.Path() / "article_0000.txt";
    const fs::path output = folder.Path() / "out";
    fs::create_directories(output);
    WriteFile(input, GbkText(kFileSize, 100));
    // The globals are set up before the imported file list and the save folder, which
    // ProcessOneFile later reads.
    InitGlobals();
    SetImportedFiles({input.string()});
    SetSaveDirectory(output.string());
    // The body is built once, outside the timed steps, so exchange_us covers only the request and
    // its reply.
    const Bytes body = BuildUploadBody("article_0000.txt", ReadWholeFile(input.string()));
    // One untimed exchange first supplies the reply that the decode, parse and text steps below
    // work on.
    const Bytes reply = [&] {
        Text headers = UploadHeaders;
        // WebAccess is given the body by pointer, so each call gets its own copy and `body` stays
        // the same for every later run.
        Bytes copy = body;
        return WebAccess(url, kMethodPost, Text(), std::nullopt, nullptr, &headers, nullptr, false,
                         &copy);
    }();
    const Text replyText = DecodeReply(reply);
    constexpr int kRepeats = 51;
    for (auto _ : state) {
        state.counters["thread_us"] = MedianMicros(kRepeats, [] { StartThread(); });
        state.counters["read_us"] = MedianMicros(
            kRepeats, [&] { benchmark::DoNotOptimize(ReadWholeFile(input.string())); });
        state.counters["body_us"] = MedianMicros(kRepeats, [&] {
            // Builds a body from the reply's text, so its size follows the reply rather than the
            // input file.
            benchmark::DoNotOptimize(BuildUploadBody("article_0000.txt", TextToBytes(replyText)));
        });
        state.counters["exchange_us"] = MedianMicros(kRepeats, [&] {
            Text headers = UploadHeaders;
            Bytes copy = body;
            benchmark::DoNotOptimize(WebAccess(url, kMethodPost, Text(), std::nullopt, nullptr,
                                               &headers, nullptr, false, &copy));
        });
        state.counters["json_object_us"] =
            MedianMicros(kRepeats, [] { benchmark::DoNotOptimize(JsonObject()); });
        // The last parse here is what get_str_us and `result` read.
        JsonObject object;
        state.counters["decode_parse_us"] = MedianMicros(
            kRepeats, [&] { benchmark::DoNotOptimize(object.Parse(DecodeReply(reply))); });
        state.counters["get_str_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.GetText("str")); });
        const Bytes result = TextToBytes(object.GetText("str"));
        // A batch into a fresh folder creates its outputs; a second batch replaces them.
        int written = 0;
        // The counter gives each run a new name (new_1, new_2, and so on), so every write creates
        // a file.
        state.counters["write_new_us"] = MedianMicros(kRepeats, [&] {
            WriteWholeFile((output / ("new_" + std::to_string(++written))).string(), result);
        });
        state.counters["write_replace_us"] = MedianMicros(
            kRepeats, [&] { WriteWholeFile((output / "article_0000.txt").string(), result); });
        // Whole workers one after another, each replacing the output of the one before.
        state.counters["process_file_us"] =
            MedianMicros(kRepeats, [&] { ProcessOneFile(ImportedFiles().front(), url); });
    }
    // The reply's size in KiB, to set beside the exchange and parse times.
    state.counters["reply_kb"] = static_cast<double>(reply.size()) / 1024;
    // Called again at the end, so that later code does not start from this benchmark's file list
    // and folder.
    InitGlobals();
}
BENCHMARK(BM_WorkerSteps)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
}  // namespace genbench
