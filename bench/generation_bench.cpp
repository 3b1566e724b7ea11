// The generation workflows against the local stand-in service (tools/chengyi_standin), which
// this program starts on an ephemeral port of 127.0.0.1 for the whole run and stops at its end.
// Every comparison runs ours and its baseline in the same run, alternately (ours, baseline,
// ours, baseline ...), and reports the median of the per-pair ratios beside both medians.
//
// BM_StackDepth/...  Runs first, while this process has made no request yet. The deepest
//                    stack that one batch worker (ProcessFile) uses, in bytes, for a normal
//                    reply, a 5 MB reply, replies nested 100000 deep (which the JSON layer
//                    refuses) and arrays nested 900 and 2400 deep (which it still reads). The
//                    worker runs in a fresh child on a stack that this program maps and fills with
//                    a pattern; the lowest byte changed is the high-water mark. Counters:
//                    StackDepth (the first worker of a process), StackDepth_warm (a second one)
//                    and of_stack (the larger of the two over the stack that workers get now).
//                    The figure includes what the thread library keeps at the top of every
//                    thread's stack (thread descriptor and static TLS: the empty_thread case),
//                    as a size given to pthread_attr_setstacksize does. The replies come from
//                    the tests' scripted peer, in a child process. The time column is that of
//                    the whole child (mapping and scanning the probe's stack), of no interest.
// BM_Batch/files:N   A batch of N files of 4 KiB: OnBatchClicked and WaitForWorkers in a fresh
//                    forked child, whose peak RSS (VmHWM, reset before the batch) is read. The
//                    baseline is the curl tool posting the same multipart bytes, one request per
//                    process, 64 at a time (xargs -P 64 -n 1 curl). A third run per pair, wrk
//                    posting the same upload on 64 connections for a second, gives the
//                    stand-in's own ceiling (wrk would keep connections alive; the stand-in
//                    closes each after one reply, so wrk too connects once per upload). Time
//                    column: median of ours. Counters: ours_ms, curl_ms, ratio (ours/curl),
//                    ceiling_ms (N uploads at wrk's rate), to_ceiling (ours/ceiling), missing
//                    outputs over all runs of each side, peak_rss_mb and rss_growth_mb of the
//                    child, in_flight (most workers pending at once) and kb_per_in_flight (the
//                    largest growth per pending worker beyond its own 4 KiB file).
// BM_Article         10 passes of a 50 KB article (GenerateArticle) against the same ten
//                    exchanges alone (WebAccess with the very forms that the passes send,
//                    found beforehand). Counters per pass: ours_ms, exchange_ms, client_ms (ours
//                    beyond the exchange) and client_ratio (client_ms / exchange_ms).
// BM_ArticleSteps    The steps of one pass outside the exchange, each timed alone.
// BM_WorkerSteps     The steps of one batch worker, each timed alone, and a whole ProcessFile
//                    run sequentially: where a batch's time goes.
//
// Build and run (about four minutes on two cores, most of it the curl tool):
//   scripts/build build && build/bench/generation_bench
// One part:
//   build/bench/generation_bench --benchmark_filter='Batch/files:1000'
//   build/bench/generation_bench --benchmark_filter=StackDepth
// Figures taken while other work loads the machine are noisy; the ratios are more stable than
// the times. "Library was built as DEBUG" in the output speaks of the installed benchmark
// library, not of the code measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/paired.h"
#include "generation/article.h"
#include "generation/batch.h"
#include "generation/output_file.h"
#include "generation/protocol.h"
#include "generation/shared_state.h"
#include "json/json_object.h"
#include "tests/support/local_peer.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "tools/json_text.h"
#include "web/web_access.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPairs = 5;
constexpr std::size_t kFileSize = 4096;
constexpr int kCurlParallel = 64;
constexpr int kCeilingConnections = 64;
constexpr auto kBatchTimeout = 180s;
constexpr std::size_t kArticleSize = 50 * 1024;
constexpr int kArticlePasses = 10;
constexpr int kArticlePairs = 7;
// The stack that the probe gives a worker: far beyond anything it should use, so that the
// figure is the real depth and not the point where it ran out.
constexpr std::size_t kProbeStack = std::size_t{64} << 20;
constexpr unsigned char kStackPattern = 0xA5;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool Valid() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
    return WriteFile(path,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `size` bytes of GBK text: lines of 34 common two-byte characters (GB2312 level 1), each
// line ended by "\r\n". `seed` varies the characters.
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

// A number in kB from a line of /proc/self/status such as "VmHWM:"; 0 when missing.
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

void* DoNothing(void*) { return nullptr; }

// Makes VmHWM start again from the current resident size.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

fs::path ProgramFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : program.parent_path();
}

// Runs `body` in a forked child and returns what it returned; nullopt when the child ended
// without answering. The child leaves with _exit, so nothing of this process is torn down
// twice and workers still running in it are simply dropped.
template <typename Result, typename Body>
std::optional<Result> InChild(Body&& body) {
    static_assert(std::is_trivially_copyable_v<Result>);
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    Fd reader(ends[0]);
    Fd writer(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const Result result = body();
        const char* at = reinterpret_cast<const char*>(&result);
        std::size_t left = sizeof result;
        while (left > 0) {
            const ssize_t n = ::write(writer.Get(), at, left);
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    writer.Reset();
    Result result{};
    char* at = reinterpret_cast<char*>(&result);
    std::size_t got = 0;
    while (got < sizeof result) {
        const ssize_t n = ::read(reader.Get(), at + got, sizeof result - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof result) return std::nullopt;
    return result;
}

// Runs a program found on the PATH with standard input from `input` and standard output and
// error to `output`, and waits for it: its exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& args, const fs::path& input,
               const fs::path& output) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> release(
        &actions, &::posix_spawn_file_actions_destroy);
    const std::string in = input.string();
    const std::string out = output.string();
    if (::posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0644) != 0 ||
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2) != 0) {
        return -1;
    }
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The stand-in service in a child process: started on an ephemeral port, asked to end with
// SIGTERM when this object goes, and killed when it does not within five seconds.
class StandIn {
public:
    StandIn(const fs::path& program, const fs::path& folder) {
        if (!fs::exists(program)) {
            problem_ = program.string() + " is not built";
            return;
        }
        const fs::path out = folder / "standin.out";
        Fd outFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const fs::path err = folder / "standin.err";
        Fd errFd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (outFd.Get() < 0 || errFd.Get() < 0) {
            problem_ = "cannot create " + out.string();
            return;
        }
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(outFd.Get(), 1);
            ::dup2(errFd.Get(), 2);
            ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child_ < 0) {
            problem_ = "cannot fork";
            return;
        }
        // The first line of its output names the address it listens on.
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const std::string text = ReadFile(out);
            const auto end = text.find('\n');
            if (end != std::string::npos) {
                const auto colon = text.rfind(':', end);
                if (text.compare(0, 13, "listening on ") == 0 && colon != std::string::npos) {
                    port_ = std::atoi(text.c_str() + colon + 1);
                }
                if (port_ <= 0) problem_ = "unexpected first line: " + text.substr(0, end);
                return;
            }
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                problem_ = "the stand-in ended at once: " + ReadFile(err);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        problem_ = "the stand-in did not say where it listens";
    }
    ~StandIn() {
        if (child_ <= 0) return;
        ::kill(child_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(child_, nullptr, WNOHANG) == child_) return;
            std::this_thread::sleep_for(10ms);
        }
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool Ready() const { return port_ > 0; }
    const std::string& Problem() const { return problem_; }
    Text Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }

private:
    pid_t child_ = -1;
    int port_ = 0;
    std::string problem_;
};

StandIn* standIn = nullptr;

bool StandInReady(benchmark::State& state) {
    if (standIn != nullptr && standIn->Ready()) return true;
    state.SkipWithError(("no stand-in: " + (standIn ? standIn->Problem() : "")).c_str());
    return false;
}

// Dialogs that are never asked anything in a batch with a save directory.
class QuietDialogs : public BatchDialogs {
public:
    NativePath ChooseFolder(const Text&) override { return NativePath(); }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return {}; }
    void ShowMessage(const Text&, const Text&) override {}
};

// ---------------------------------------------------------------------------------------------
// Stack depth

// The tests' scripted peer in a forked child, answering by request target: /normal a 4 KiB
// rewritten article, /large a 5 MB one, /deep_arrays and /deep_objects a "str" nested 100000
// deep, /deep_json arrays nested 900 deep (strict JSON), /deep_accepted arrays nested 2400 deep
// (beyond what strict JSON takes, read as a literal). The replies are composed in the child, so
// that this process stays as fresh as a program that has not made any request yet.
class ReplyPeer {
public:
    ReplyPeer() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        Fd reader(ends[0]);
        Fd writer(ends[1]);
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            Serve(writer.Get());
            ::_exit(0);
        }
        writer.Reset();
        if (child_ > 0 && ::read(reader.Get(), &port_, sizeof port_) != sizeof port_) port_ = 0;
    }
    ~ReplyPeer() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ReplyPeer(const ReplyPeer&) = delete;
    ReplyPeer& operator=(const ReplyPeer&) = delete;

    int Port() const { return port_; }
    Text Url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    static void Serve(int portPipe) {
        const std::string normal = GbkToUtf8(GbkText(kFileSize, 7));
        std::string large;
        while (large.size() < (std::size_t{5} << 20)) large += normal;
        constexpr std::size_t kDepth = 100000;
        std::string objects;
        for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
        objects += "1" + std::string(kDepth, '}');
        const std::string normalReply = standin::JsonObjectOf({{"str", normal}, {"ck", "0.97"}});
        const std::string largeReply = standin::JsonObjectOf({{"str", large}, {"ck", "0.97"}});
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
        test_support::LocalPeer peer([&](const test_support::Request& request, std::size_t) {
            if (request.target == "/large") return test_support::Reply::Full(200, largeReply);
            if (request.target == "/deep_arrays") {
                return test_support::Reply::Full(200, arraysReply);
            }
            if (request.target == "/deep_objects") {
                return test_support::Reply::Full(200, objectsReply);
            }
            if (request.target == "/deep_json") return test_support::Reply::Full(200, jsonReply);
            if (request.target == "/deep_accepted") {
                return test_support::Reply::Full(200, acceptedReply);
            }
            return test_support::Reply::Full(200, normalReply);
        });
        const int port = peer.Listening() ? peer.Port() : 0;
        (void)!::write(portPipe, &port, sizeof port);
        ::pause();  // until the parent ends it
    }

    pid_t child_ = -1;
    int port_ = 0;
};

std::unique_ptr<ReplyPeer> replyPeer;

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
    ProcessFile(1, *static_cast<ProbeJob*>(argument)->url);
    return nullptr;
}

struct StackUse {
    std::size_t cold = 0;
    std::size_t warm = 0;
    std::size_t outputBytes = 0;
};

// In a fresh child: the depth of a first and a second ProcessFile of a 4 KiB file whose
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
        if (!replyPeer) replyPeer = std::make_unique<ReplyPeer>();
        if (replyPeer->Port() == 0) {
            state.SkipWithError("the reply peer did not start");
            return;
        }
    }
    const Text url = path.empty() ? Text() : replyPeer->Url(path);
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

// ---------------------------------------------------------------------------------------------
// Batch

// The files of one batch size: the inputs, the upload bodies and curl configuration for the
// baseline, and wrk's script.
struct BatchFiles {
    TempFolder root{"generation-bench-batch"};
    std::vector<NativePath> inputs;
    std::vector<fs::path> curlOutputs;
    fs::path curlFolder;
    fs::path configList;  // one curl configuration file per line, for xargs
    fs::path wrkScript;
};

std::unique_ptr<BatchFiles> PrepareBatch(int count, const Text& url) {
    auto files = std::make_unique<BatchFiles>();
    if (!files->root.Valid()) return nullptr;
    const fs::path& root = files->root.Path();
    for (const char* folder : {"in", "body", "config", "curl-out"}) {
        fs::create_directories(root / folder);
    }
    files->curlFolder = root / "curl-out";
    files->configList = root / "configs";
    std::ofstream list(files->configList);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "article_%04d.txt", i);
        const fs::path input = root / "in" / name;
        const Text content = GbkText(kFileSize, static_cast<unsigned>(i) + 100);
        // The same bytes that the worker sends: the name as it stands, the content unchanged.
        const Bytes body = BuildUploadBody(name, TextToBytes(content));
        const fs::path bodyFile = root / "body" / name;
        const fs::path config = root / "config" / name;
        const fs::path output = files->curlFolder / name;
        if (!WriteFile(input, content) || !WriteFile(bodyFile, body)) return nullptr;
        std::ofstream(config) << "url = \"" << url << "\"\n"
                              << "data-binary = \"@" << bodyFile.string() << "\"\n"
                              << "output = \"" << output.string() << "\"\n";
        list << config.string() << "\n";
        files->inputs.push_back(input.string());
        files->curlOutputs.push_back(output);
        if (i == 0) {
            files->wrkScript = root / "upload.lua";
            std::ofstream(files->wrkScript)
                << "local file = io.open([[" << bodyFile.string() << "]], \"rb\")\n"
                << "wrk.method = \"POST\"\n"
                << "wrk.body = file:read(\"*a\")\n"
                << "file:close()\n"
                << "wrk.headers[\"Content-Type\"] = \"multipart/form-data; boundary="
                << UploadBoundary << "\"\n";
        }
    }
    return list ? std::move(files) : nullptr;
}

struct BatchRun {
    double seconds = 0;
    int outputs = 0;
    int inFlight = 0;
    long rssBeforeKb = 0;
    long peakRssKb = 0;
    bool finished = false;
};

// Our batch, as the window runs it, in the calling process (a fresh child).
BatchRun OurBatch(const std::vector<NativePath>& inputs, const fs::path& saveDirectory,
                  const Text& url) {
    BatchRun run;
    InitGlobals();
    SetImportedFiles(inputs);
    SetSaveDirectory(saveDirectory.string());
    QuietDialogs dialogs;
    std::atomic<bool> done{false};
    std::atomic<int> inFlight{0};
    std::thread sampler([&] {
        while (!done.load()) {
            inFlight = std::max(inFlight.load(), PendingWorkers());
            std::this_thread::sleep_for(1ms);
        }
    });
    ResetPeakRss();
    run.rssBeforeKb = StatusKb("VmRSS:");
    const auto start = Clock::now();
    OnBatchClicked(dialogs, url);
    run.finished = WaitForWorkers(kBatchTimeout);
    run.seconds = Seconds(Clock::now() - start);
    run.peakRssKb = StatusKb("VmHWM:");
    done = true;
    sampler.join();
    run.inFlight = inFlight.load();
    for (const NativePath& input : inputs) {
        if (fs::exists(saveDirectory / fs::path(input).filename())) ++run.outputs;
    }
    return run;
}

int CountCurlOutputs(const BatchFiles& files) {
    int present = 0;
    for (const fs::path& output : files.curlOutputs) {
        if (ReadFile(output).find("\"str\"") != std::string::npos) ++present;
    }
    return present;
}

struct WrkRun {
    double rate = 0;  // requests per second
    long errors = 0;  // socket errors and replies other than 2xx and 3xx
};

long NumberAfter(const std::string& text, std::string_view label) {
    const auto at = text.find(label);
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

WrkRun RunWrk(const BatchFiles& files, const Text& url) {
    const fs::path output = files.root.Path() / "wrk.out";
    WrkRun run;
    if (RunProgram({"wrk", "-t", "1", "-c", std::to_string(kCeilingConnections), "-d", "1s",
                    "--timeout", "10s", "-s", files.wrkScript.string(), url},
                   "/dev/null", output) != 0) {
        return run;
    }
    const std::string text = ReadFile(output);
    const auto at = text.find("Requests/sec:");
    if (at != std::string::npos) run.rate = std::strtod(text.c_str() + at + 13, nullptr);
    for (std::string_view label : {"connect ", "read ", "write ", "timeout "}) {
        const auto errors = text.find("Socket errors:");
        if (errors != std::string::npos) {
            run.errors += NumberAfter(text.substr(errors), label);
        }
    }
    run.errors += NumberAfter(text, "Non-2xx or 3xx responses:");
    return run;
}

void BM_Batch(benchmark::State& state) {
    if (!StandInReady(state)) return;
    const int count = static_cast<int>(state.range(0));
    const int pairs = static_cast<int>(state.range(1));
    const Text url = standIn->Url();
    const std::unique_ptr<BatchFiles> files = PrepareBatch(count, url);
    if (!files) {
        state.SkipWithError("cannot prepare the files");
        return;
    }
    const std::vector<std::string> curl = {
        "xargs",
        "-P",
        std::to_string(kCurlParallel),
        "-n",
        "1",
        "curl",
        "-q",
        "-s",
        "--noproxy",
        "*",
        "--max-time",
        "60",
        "-A",
        DefaultUserAgent,
        "-H",
        "Content-Type:multipart/form-data; boundary=" + UploadBoundary,
        "-H",
        "Accept: */*",
        "-H",
        "Referer: " + url,
        "-H",
        "Accept-Language: zh-cn",
        "-K"};
    const fs::path curlLog = files->root.Path() / "curl.log";

    std::vector<double> ours, theirs, ratios, ceilings, toCeiling, peaks, growths, inFlight,
        perFile;
    int oursMissing = 0;
    int curlMissing = 0;
    int curlFailures = 0;
    long wrkErrors = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            const fs::path saveDirectory = files->root.Path() / ("ours-" + std::to_string(pair));
            fs::create_directories(saveDirectory);
            const std::optional<BatchRun> run =
                InChild<BatchRun>([&] { return OurBatch(files->inputs, saveDirectory, url); });
            fs::remove_all(saveDirectory);
            if (!run || !run->finished) {
                state.SkipWithError("our batch did not finish");
                return;
            }

            fs::remove_all(files->curlFolder);
            fs::create_directories(files->curlFolder);
            const auto start = Clock::now();
            const int status = RunProgram(curl, files->configList, curlLog);
            const double curlSeconds = Seconds(Clock::now() - start);
            if (status != 0) ++curlFailures;
            curlMissing += count - CountCurlOutputs(*files);

            const WrkRun wrk = RunWrk(*files, url);
            wrkErrors += wrk.errors;

            oursMissing += count - run->outputs;
            ours.push_back(run->seconds * 1e3);
            theirs.push_back(curlSeconds * 1e3);
            ratios.push_back(run->seconds / curlSeconds);
            if (wrk.rate > 0) {
                const double ceiling = count / wrk.rate;
                ceilings.push_back(ceiling * 1e3);
                toCeiling.push_back(run->seconds / ceiling);
            }
            const double growthKb = static_cast<double>(run->peakRssKb - run->rssBeforeKb);
            peaks.push_back(static_cast<double>(run->peakRssKb) / 1024);
            growths.push_back(growthKb / 1024);
            inFlight.push_back(run->inFlight);
            if (run->inFlight > 0) {
                perFile.push_back(growthKb / run->inFlight - static_cast<double>(kFileSize) / 1024);
            }
        }
        state.SetIterationTime(paired::Median(ours) / 1e3);
    }
    state.counters["ours_ms"] = paired::Median(ours);
    state.counters["curl_ms"] = paired::Median(theirs);
    state.counters["ratio"] = paired::Median(ratios);
    state.counters["ceiling_ms"] = paired::Median(ceilings);
    state.counters["to_ceiling"] = paired::Median(toCeiling);
    state.counters["ours_missing"] = oursMissing;
    state.counters["curl_missing"] = curlMissing;
    state.counters["curl_failed_runs"] = curlFailures;
    state.counters["wrk_errors"] = static_cast<double>(wrkErrors);
    state.counters["peak_rss_mb"] = paired::Median(peaks);
    state.counters["rss_growth_mb"] = paired::Median(growths);
    state.counters["in_flight"] = paired::Median(inFlight);
    state.counters["kb_per_in_flight"] =
        perFile.empty() ? 0 : *std::max_element(perFile.begin(), perFile.end());
}
BENCHMARK(BM_Batch)
    ->ArgNames({"files", "pairs"})
    ->Args({100, kPairs})
    ->Args({1000, kPairs})
    ->Args({2000, kPairs})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Single article

// The forms that the passes of GenerateArticle send, found by running the passes step by
// step, and what the last one brings.
struct ArticleExchange {
    std::vector<Text> forms;
    Text rewritten;
    std::size_t lastReplyBytes = 0;
};

ArticleExchange TraceArticle(const Text& article, int passes, const Text& url) {
    ArticleExchange trace;
    JsonObject reply;
    Text str = EncodeArticle(ReplaceText(article, "\r\n", LineBreakEscape));
    Text sign = SignArticle(str);
    for (int pass = 1; pass <= passes; ++pass) {
        trace.forms.push_back(BuildArticleForm(str, sign));
        const Bytes bytes = WebAccess(url, 1, trace.forms.back());
        trace.lastReplyBytes = bytes.size();
        reply.Parse(DecodeReply(bytes));
        str = EncodeArticle(reply.GetText("str"));
        sign = SignArticle(str);
    }
    trace.rewritten = ReplaceText(reply.GetText("str"), LineBreakEscape, "\r\n");
    return trace;
}

void BM_Article(benchmark::State& state) {
    if (!StandInReady(state)) return;
    const Text url = standIn->Url();
    const Text article = GbkText(kArticleSize, 1);
    const ArticleExchange trace = TraceArticle(article, kArticlePasses, url);
    std::size_t formBytes = 0;
    for (const Text& form : trace.forms) formBytes += form.size();

    std::vector<double> ours, exchange, client, clientRatio;
    int differing = 0;
    int failed = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < kArticlePairs; ++pair) {
            auto start = Clock::now();
            const ArticleResult result =
                GenerateArticle(article, std::to_string(kArticlePasses), url);
            const double oursSeconds = Seconds(Clock::now() - start);
            if (result.rewritten != trace.rewritten) ++differing;

            start = Clock::now();
            for (const Text& form : trace.forms) {
                const Bytes reply = WebAccess(url, 1, form);
                if (reply.empty()) ++failed;
                benchmark::DoNotOptimize(reply.data());
            }
            const double exchangeSeconds = Seconds(Clock::now() - start);

            ours.push_back(oursSeconds * 1e3 / kArticlePasses);
            exchange.push_back(exchangeSeconds * 1e3 / kArticlePasses);
            client.push_back((oursSeconds - exchangeSeconds) * 1e3 / kArticlePasses);
            clientRatio.push_back((oursSeconds - exchangeSeconds) / exchangeSeconds);
        }
        state.SetIterationTime(paired::Median(ours) * kArticlePasses / 1e3);
    }
    if (failed > 0) state.SkipWithError("an exchange brought no reply");
    state.counters["ours_ms"] = paired::Median(ours);
    state.counters["exchange_ms"] = paired::Median(exchange);
    state.counters["client_ms"] = paired::Median(client);
    state.counters["client_ratio"] = paired::Median(clientRatio);
    state.counters["form_kb"] = static_cast<double>(formBytes) / trace.forms.size() / 1024;
    state.counters["reply_kb"] = static_cast<double>(trace.lastReplyBytes) / 1024;
    state.counters["differing_results"] = differing;
}
BENCHMARK(BM_Article)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Times `step` `repeats` times and returns the median in microseconds.
double MedianMicros(int repeats, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    return paired::Median(times);
}

void BM_ArticleSteps(benchmark::State& state) {
    if (!StandInReady(state)) return;
    const Text url = standIn->Url();
    const Text article = ReplaceText(GbkText(kArticleSize, 1), "\r\n", LineBreakEscape);
    const Text str = EncodeArticle(article);
    const Text sign = SignArticle(str);
    const Text form = BuildArticleForm(str, sign);
    const Bytes reply = WebAccess(url, 1, form);
    const Text replyText = DecodeReply(reply);
    JsonObject object;
    object.Parse(replyText);
    const Text rewritten = object.GetText("str");
    constexpr int kRepeats = 21;
    for (auto _ : state) {
        state.counters["encode_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(EncodeArticle(article)); });
        state.counters["sign_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(SignArticle(str)); });
        state.counters["form_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(BuildArticleForm(str, sign)); });
        state.counters["decode_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(DecodeReply(reply)); });
        state.counters["parse_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.Parse(replyText)); });
        state.counters["get_str_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.GetText("str")); });
        state.counters["exchange_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(WebAccess(url, 1, form)); });
    }
    state.counters["reply_kb"] = static_cast<double>(reply.size()) / 1024;
    state.counters["str_kb"] = static_cast<double>(rewritten.size()) / 1024;
}
BENCHMARK(BM_ArticleSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts and joins a thread with the batch's stack size.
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
    if (!StandInReady(state)) return;
    const Text url = standIn->Url();
    TempFolder folder("generation-bench-worker");
    const fs::path input = folder.Path() / "article_0000.txt";
    const fs::path output = folder.Path() / "out";
    fs::create_directories(output);
    WriteFile(input, GbkText(kFileSize, 100));
    InitGlobals();
    SetImportedFiles({input.string()});
    SetSaveDirectory(output.string());
    const Bytes body = BuildUploadBody("article_0000.txt", ReadWholeFile(input.string()));
    const Bytes reply = [&] {
        Text headers = UploadHeaders;
        Bytes copy = body;
        return WebAccess(url, 1, Text(), std::nullopt, nullptr, &headers, nullptr, false, &copy);
    }();
    const Text replyText = DecodeReply(reply);
    constexpr int kRepeats = 51;
    for (auto _ : state) {
        state.counters["thread_us"] = MedianMicros(kRepeats, [] { StartThread(); });
        state.counters["read_us"] = MedianMicros(
            kRepeats, [&] { benchmark::DoNotOptimize(ReadWholeFile(input.string())); });
        state.counters["body_us"] = MedianMicros(kRepeats, [&] {
            benchmark::DoNotOptimize(BuildUploadBody("article_0000.txt", TextToBytes(replyText)));
        });
        state.counters["exchange_us"] = MedianMicros(kRepeats, [&] {
            Text headers = UploadHeaders;
            Bytes copy = body;
            benchmark::DoNotOptimize(
                WebAccess(url, 1, Text(), std::nullopt, nullptr, &headers, nullptr, false, &copy));
        });
        state.counters["json_object_us"] =
            MedianMicros(kRepeats, [] { benchmark::DoNotOptimize(JsonObject()); });
        JsonObject object;
        state.counters["decode_parse_us"] = MedianMicros(
            kRepeats, [&] { benchmark::DoNotOptimize(object.Parse(DecodeReply(reply))); });
        state.counters["get_str_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.GetText("str")); });
        const Bytes result = TextToBytes(object.GetText("str"));
        // A batch into a fresh folder creates its outputs; a second batch replaces them.
        int written = 0;
        state.counters["write_new_us"] = MedianMicros(kRepeats, [&] {
            WriteWholeFile((output / ("new_" + std::to_string(++written))).string(), result);
        });
        state.counters["write_replace_us"] = MedianMicros(
            kRepeats, [&] { WriteWholeFile((output / "article_0000.txt").string(), result); });
        // Whole workers one after another, each replacing the output of the one before.
        state.counters["process_file_us"] = MedianMicros(kRepeats, [&] { ProcessFile(1, url); });
    }
    state.counters["reply_kb"] = static_cast<double>(reply.size()) / 1024;
    InitGlobals();
}
BENCHMARK(BM_WorkerSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RaiseOpenFileLimit();
    TempFolder folder("generation-bench");
    StandIn process(ProgramFolder() / ".." / "tools" / "chengyi_standin", folder.Path());
    if (!process.Ready()) std::fprintf(stderr, "no stand-in: %s\n", process.Problem().c_str());
    standIn = &process;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    standIn = nullptr;
    replyPeer.reset();
    return 0;
}
