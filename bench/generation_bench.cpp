// The generation workflows against the local stand-in service, which this program starts in a
// child process on an ephemeral port of 127.0.0.1 and stops at its end. Every comparison runs
// ours and its baseline in the same run, alternately (ours, baseline, ours, baseline ...), and
// reports the median of the per-pair ratios beside both medians (bench/paired.h).
//
// The families, one file each:
//   generation_stack_bench.cpp   BM_StackDepth: the deepest stack one batch worker uses.
//   generation_batch_bench.cpp   BM_Batch: a batch against the fresh-connection limit of the
//                                same stand-in; client CPU, threads and memory; missing outputs.
//   generation_service_bench.cpp BM_Queueing, BM_Refusing, BM_Wide, BM_Fast, BM_ManyWaiting:
//                                batches against stand-ins of limited capacity (--width,
//                                --delay, --refuse-beyond), against the ideal time of each.
//   generation_memory_bench.cpp  BM_WaitingMemory, BM_LargeReply: memory while uploads wait
//                                for late replies, and for one very large reply.
//   generation_article_bench.cpp BM_Article, BM_ArticleSteps: the single-article workflow.
//   generation_worker_bench.cpp  BM_WorkerSteps: the steps of one batch worker, each alone.
//
// Build and run:
//   cmake --build build --target generation_bench && build/bench/generation_bench
// One family or case:
//   build/bench/generation_bench --benchmark_filter='Batch/files:2000'
// Figures taken while other work loads the machine are noisy; the ratios are more stable than
// the times. "Library was built as DEBUG" in the output speaks of the installed benchmark
// library, not of the code measured.
#include "bench/generation_bench.h"

#include "base/open_files.h"
#include "generation/shared_state.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/paired.h"
#include "tests/support/local_peer.h"
#include "text/codepage.h"
#include "tools/json_text.h"

namespace genbench {

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Text GbkText(std::size_t size, unsigned seed) {
    Text text;
    text.reserve(size);
    unsigned state = seed * 2654435761u + 1u;
    int column = 0;
    while (size - text.size() >= 2) {
        if (column == 34) {
            text += "\r\n";
            column = 0;
            continue;
        }
        state = state * 1103515245u + 12345u;
        const unsigned r = state >> 8;
        text += static_cast<char>(0xB0 + r % 40);         // rows 16 to 55
        text += static_cast<char>(0xA1 + (r >> 8) % 89);  // cells 1 to 89
        ++column;
    }
    if (text.size() < size) text += '.';
    return text;
}

long StatusKb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0) {
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
        }
    }
    return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

long PeakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double MedianMicros(int repeats, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    return paired::Median(times);
}

bool WriteAll(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* bytes, std::size_t size) {
    char* at = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void ReapChild(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
}

ThreadPeak::ThreadPeak() : sampler_([this] { Sample(); }) {}

void ThreadPeak::Stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
}

void ThreadPeak::Sample() {
    for (;;) {
        const bool last = done_.load();
        most_ = std::max(most_.load(), static_cast<int>(StatusKb("Threads:")) - 1);
        if (last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    samplerCpu_ = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

BatchRun OurBatch(const std::vector<NativePath>& inputs, const fs::path& saveDirectory,
                  const PoolPolicy& policy, std::chrono::seconds limit) {
    BatchRun run;
    InitGlobals();
    SetImportedFiles(inputs);
    SetSaveDirectory(saveDirectory.string());
    QuietDialogs dialogs;
    ThreadPeak threads;
    ResetPeakRss();
    run.startRssKb = StatusKb("VmRSS:");
    UploadPool pool(policy);
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    OnBatchClicked(dialogs, pool);
    const auto deadline = start + limit;
    for (;;) {
        run.finished = pool.Wait(std::chrono::milliseconds(100));
        if (run.finished || Clock::now() >= deadline) break;
        if (pool.Halt().kind == PoolHalt::Kind::Refused) {
            ++run.pauses;
            pool.Resume();
        }
    }
    run.seconds = Seconds(Clock::now() - start);
    const double cpuAfter = ProcessCpuSeconds();
    run.peakRssKb = PeakRssKb();
    threads.Stop();
    run.cpuSeconds = cpuAfter - cpuBefore - threads.SamplerCpuSeconds();
    run.peakThreads = threads.Most();
    if (!run.finished) pool.Stop();
    const PoolCounts counts = pool.Counts();
    run.written = counts.written;
    run.failed = counts.failed;
    run.unprocessed = counts.unprocessed;
    run.attempts = counts.attempts;
    for (const NativePath& input : inputs) {
        std::error_code error;
        run.outputs += fs::file_size(saveDirectory / fs::path(input).filename(), error) > 0;
    }
    return run;
}

namespace {

test_support::StandIn* promptStandin = nullptr;

// Serves the reply peer's answers in its child; sends the port through `portPipe`.
void ServeReplies(int portPipe) {
    const std::string normal = GbkToUtf8(GbkText(kFileSize, 7));
    std::string large;
    while (large.size() < (std::size_t{5} << 20)) large += normal;
    std::string huge;
    huge.reserve(kHugeReplySize);
    while (huge.size() + normal.size() + 64 < kHugeReplySize) huge += normal;
    constexpr std::size_t kDepth = 100000;
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kDepth, '}');
    const std::string normalReply = standin::JsonObjectOf({{"str", normal}, {"ck", "0.97"}});
    const std::string largeReply = standin::JsonObjectOf({{"str", large}, {"ck", "0.97"}});
    std::string hugeReply = standin::JsonObjectOf({{"str", huge}, {"ck", "0.97"}});
    huge = std::string();
    const std::string arraysReply =
        "{\"str\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",\"ck\":\"0.97\"}";
    const std::string objectsReply = "{\"str\":" + objects + ",\"ck\":\"0.97\"}";
    // Arrays that the engine reads as JSON; turning them into text recurses.
    constexpr std::size_t kJsonDepth = 900;
    const std::string jsonReply = "{\"str\":" + std::string(kJsonDepth, '[') +
                                  std::string(kJsonDepth, ']') + ",\"ck\":\"0.97\"}";
    // Arrays just within the nesting that the engine's compiler accepts: this reply is read.
    constexpr std::size_t kAcceptedDepth = 2400;
    const std::string acceptedReply = "{\"str\":" + std::string(kAcceptedDepth, '[') +
                                      std::string(kAcceptedDepth, ']') + ",\"ck\":\"0.97\"}";
    using test_support::Reply;
    test_support::LocalPeer peer([&](const test_support::Request& request, std::size_t) {
        if (request.target == "/large") return Reply::Full(200, largeReply);
        if (request.target == "/huge") return Reply::Full(200, hugeReply);
        if (request.target == "/deep_arrays") return Reply::Full(200, arraysReply);
        if (request.target == "/deep_objects") return Reply::Full(200, objectsReply);
        if (request.target == "/deep_json") return Reply::Full(200, jsonReply);
        if (request.target == "/deep_accepted") return Reply::Full(200, acceptedReply);
        return Reply::Full(200, normalReply);
    });
    const int port = peer.Listening() ? peer.Port() : 0;
    WriteAll(portPipe, &port, sizeof port);
    ::pause();  // until the parent ends it
}

}  // namespace

ReplyPeer::ReplyPeer() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    Fd reader(ends[0]);
    Fd writer(ends[1]);
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        reader.Reset();
        ServeReplies(writer.Get());
        ::_exit(0);
    }
    writer.Reset();
    if (child_ > 0 && !ReadAll(reader.Get(), &port_, sizeof port_)) port_ = 0;
}

ReplyPeer::~ReplyPeer() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ReapChild(child_);
}

namespace {
std::unique_ptr<ReplyPeer> replyPeer;
}  // namespace

ReplyPeer& TheReplyPeer() {
    if (!replyPeer) replyPeer = std::make_unique<ReplyPeer>();
    return *replyPeer;
}

test_support::StandIn& PromptStandin() { return *promptStandin; }

Text PromptUrl() { return promptStandin->Url("/api.php"); }

bool StandinReady(benchmark::State& state) {
    if (promptStandin != nullptr && promptStandin->Running()) return true;
    state.SkipWithError("the stand-in did not start");
    return false;
}

std::vector<NativePath> MakeInputs(const fs::path& folder, int count) {
    std::vector<NativePath> inputs;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "article_%05d.txt", i);
        const fs::path input = folder / name;
        if (!WriteFile(input, GbkText(kFileSize, static_cast<unsigned>(i) + 100))) return {};
        inputs.push_back(input.string());
    }
    return inputs;
}

FileOutcome ProcessOneFile(const NativePath& input, const Text& url) {
    UploadSettings settings = WindowPoolPolicy(url).upload;
    FileOutcome outcome;
    outcome.input = input;
    while (AttemptUpload(
               settings, [] { return SaveDirectory(); }, nullptr, outcome) ==
           AttemptEnd::OutOfDescriptors) {
    }
    return outcome;
}

}  // namespace genbench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    base::RaiseOpenFileLimit();
    test_support::StandIn standin;
    if (!standin.Running()) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", standin.Problem().c_str());
    }
    genbench::promptStandin = &standin;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    genbench::promptStandin = nullptr;
    genbench::replyPeer.reset();
    return 0;
}
