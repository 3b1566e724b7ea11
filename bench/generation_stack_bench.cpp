// BM_StackDepth/...  Runs first, while this process has made no request yet. The deepest
//                    stack that one batch worker (ProcessOneFile) uses, in bytes, for a normal
//                    reply, a 5 MB reply, replies nested 100000 deep (which the JSON layer
//                    refuses) and arrays nested 900 and 2400 deep (which it still reads). The
//                    worker runs in a fresh child on a stack that this program maps and fills with
//                    a pattern; the lowest byte changed is the high-water mark. Counters:
//                    StackDepth (the first worker of a process), StackDepth_warm (a second one)
//                    and of_stack (the larger of the two over the stack that workers get now).
//                    The figure includes what the thread library keeps at the top of every
//                    thread's stack (thread descriptor and static TLS: the empty_thread case),
//                    as a size given to pthread_attr_setstacksize does. The replies come from
//                    the tests' scripted peer, in a child process (ReplyPeer). The time column
//                    is that of the whole child, of no interest.
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bench/generation_bench.h"
#include "generation/batch.h"
#include "generation/shared_state.h"

namespace genbench {
namespace {

// The stack that the probe gives a worker: far beyond anything it should use, so that the
// figure is the real depth and not the point where it ran out.
constexpr std::size_t kProbeStack = std::size_t{64} << 20;
constexpr unsigned char kStackPattern = 0xA5;

void* DoNothing(void*) { return nullptr; }

// A thread stack mapped here, with an inaccessible page below it.
class StackArea {
public:
    explicit StackArea(std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return;
        mapping_ = static_cast<unsigned char*>(mapping);
        mappingSize_ = size + page;
        ::mprotect(mapping_, page, PROT_NONE);
        base_ = mapping_ + page;
    }
    ~StackArea() {
        if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
    }
    StackArea(const StackArea&) = delete;
    StackArea& operator=(const StackArea&) = delete;

    bool Valid() const { return base_ != nullptr; }

    // Runs `routine` on a thread over this stack, filled with the pattern first, and returns
    // how many bytes from the top it changed; 0 when the thread could not run.
    std::size_t DepthOf(void* (*routine)(void*), void* argument) {
        std::memset(base_, kStackPattern, size_);
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return 0;
        pthread_attr_setstack(&attributes, base_, size_);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attributes, routine, argument) == 0;
        pthread_attr_destroy(&attributes);
        if (!started) return 0;
        pthread_join(thread, nullptr);
        // The stack grows down: the lowest changed byte marks the deepest use.
        std::size_t untouched = 0;
        while (untouched < size_ && base_[untouched] == kStackPattern) ++untouched;
        return size_ - untouched;
    }

private:
    unsigned char* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
};

struct ProbeJob {
    const Text* url;
};

void* ProbeWorker(void* argument) {
    ProcessOneFile(ImportedFiles().front(), *static_cast<ProbeJob*>(argument)->url);
    return nullptr;
}

struct StackUse {
    std::size_t cold = 0;
    std::size_t warm = 0;
    std::size_t outputBytes = 0;
};

// In a fresh child: the depth of a first and a second ProcessOneFile of a 4 KiB file whose
// reply comes from `url` (or of a thread that does nothing when `url` is empty).
StackUse MeasureStack(const Text& url) {
    StackUse use;
    StackArea area(kProbeStack);
    if (!area.Valid()) return use;
    if (url.empty()) {
        use.cold = area.DepthOf(DoNothing, nullptr);
        use.warm = area.DepthOf(DoNothing, nullptr);
        return use;
    }
    TempFolder folder("generation-bench-stack");
    const fs::path input = folder.Path() / "article.txt";
    WriteFile(input, GbkText(kFileSize, 3));
    fs::create_directories(folder.Path() / "out");
    const fs::path output = folder.Path() / "out" / "article.txt";
    InitGlobals();
    SetImportedFiles({input.string()});
    SetSaveDirectory((folder.Path() / "out").string());
    ProbeJob job{&url};
    use.cold = area.DepthOf(ProbeWorker, &job);
    std::error_code ignored;
    fs::remove(output, ignored);
    use.warm = area.DepthOf(ProbeWorker, &job);
    use.outputBytes = fs::exists(output) ? static_cast<std::size_t>(fs::file_size(output)) : 0;
    return use;
}

void BM_StackDepth(benchmark::State& state, std::string_view path) {
    if (!path.empty()) {
        if (TheReplyPeer().Port() == 0) {
            state.SkipWithError("the reply peer did not start");
            return;
        }
    }
    const Text url = path.empty() ? Text() : TheReplyPeer().Url(path);
    std::optional<StackUse> use;
    for (auto _ : state) {
        use = InChild<StackUse>([&] { return MeasureStack(url); });
    }
    if (!use || use->cold == 0) {
        state.SkipWithError("the probe thread died or did not run");
        return;
    }
    const auto bytes = [](std::size_t n) {
        return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kDefaults,
                                  benchmark::Counter::kIs1024);
    };
    state.counters["StackDepth"] = bytes(use->cold);
    state.counters["StackDepth_warm"] = bytes(use->warm);
    state.counters["of_stack"] =
        static_cast<double>(std::max(use->cold, use->warm)) / static_cast<double>(kWorkerStackSize);
    if (!path.empty()) state.counters["output_bytes"] = bytes(use->outputBytes);
}
BENCHMARK_CAPTURE(BM_StackDepth, empty_thread, "")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, normal_reply, "/normal")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, reply_5MB, "/large")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, deep_arrays, "/deep_arrays")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, deep_objects, "/deep_objects")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, arrays_900_deep, "/deep_json")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackDepth, arrays_2400_deep, "/deep_accepted")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace genbench
