// WebAccess against the obvious baseline: the curl command-line tool making the same requests
// in one process. Both post a 10 KB form 1000 times, one connection per request, to a local
// peer that runs in a child process so that its threads share neither the client's memory
// nor its measurements; the two run in interleaved pairs and the line reports both medians
// and the median per-pair ratio. A second benchmark reports the peak memory of 100 concurrent
// calls. A third measures how long a stalled exchange goes on once its cancel flag is raised,
// against the library's own blocking call looking at the flag in its progress callback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"
#include "tests/support/local_peer.h"
#include "web/web_access.h"

extern char** environ;

namespace {

constexpr int kRequests = 1000;
constexpr int kPairs = 7;
constexpr int kConcurrentCalls = 100;
const std::string kPath = "/api.php";

// The local peer, serving in a forked child until this process ends or stops it.
class PeerProcess {
public:
    PeerProcess() {
        int ports[2];
        if (::pipe(ports) != 0) return;
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            ::close(ports[0]);
            {
                test_support::LocalPeer peer({test_support::Reply::Full(200, "{\"str\":\"ok\"}")});
                const int port = peer.Port();
                (void)!::write(ports[1], &port, sizeof port);
                ::pause();  // until the parent ends it
            }
            ::_exit(0);
        }
        ::close(ports[1]);
        if (child_ > 0 && ::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(ports[0]);
    }
    ~PeerProcess() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

PeerProcess* peer = nullptr;

std::string Form() {
    std::string form = "str=";
    while (form.size() < 10 * 1024) form += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo%2B";
    form.resize(10 * 1024 - 38);
    return form + "&sign=0123456789abcdef0123456789abcdef";
}

long PeakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_HundredConcurrentCalls(benchmark::State& state) {
    const std::string url = peer->Url();
    const std::string form = Form();
    const long before = PeakRssKb();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        threads.reserve(kConcurrentCalls);
        std::vector<size_t> sizes(kConcurrentCalls);
        for (int i = 0; i < kConcurrentCalls; ++i) {
            threads.emplace_back([&, i] { sizes[i] = WebAccess(url, kMethodPost, form).size(); });
        }
        for (std::thread& thread : threads) thread.join();
        for (size_t size : sizes) {
            if (size == 0) state.SkipWithError("a call got no body");
        }
    }
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
    state.counters["peak_rss_growth_kb"] = static_cast<double>(PeakRssKb() - before);
}
BENCHMARK(BM_HundredConcurrentCalls)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curl tool's run of the same requests: the same header lines and agent, the form from a
// file, every URL in one config file, replies discarded. The files are removed with it.
class CurlToolRun {
public:
    explicit CurlToolRun(const std::string& url)
        : folder_(std::filesystem::temp_directory_path() /
                  ("web-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        const std::string formFile = (folder_ / "form").string();
        configFile_ = (folder_ / "config").string();
        std::ofstream(formFile, std::ios::binary) << Form();
        std::ofstream config(configFile_);
        config << "silent\nnoproxy = \"*\"\n"
               << "user-agent = \"" << DefaultUserAgent << "\"\n"
               << "header = \"Accept: */*\"\n"
               << "header = \"Referer: " << url << "\"\n"
               << "header = \"Accept-Language: zh-cn\"\n"
               << "header = \"Content-Type: application/x-www-form-urlencoded\"\n"
               << "data-binary = \"@" << formFile << "\"\n";
        for (int i = 0; i < kRequests; ++i) {
            config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
    }
    ~CurlToolRun() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CurlToolRun(const CurlToolRun&) = delete;
    CurlToolRun& operator=(const CurlToolRun&) = delete;

    // Runs the tool once; false when it fails.
    bool operator()() const {
        std::vector<std::string> args = {"curl", "-K", configFile_};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        int status = -1;
        return ::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) == 0 &&
               ::waitpid(child, &status, 0) == child && status == 0;
    }

private:
    std::filesystem::path folder_;
    std::string configFile_;
};

// WebAccess posting the form 1000 times against one run of the curl tool doing the same, in
// interleaved pairs.
void BM_ThousandPosts_VsCurlTool(benchmark::State& state) {
    const std::string url = peer->Url();
    const std::string form = Form();
    const CurlToolRun curlTool(url);
    const auto ours = [&] {
        for (int i = 0; i < kRequests; ++i) {
            const Bytes body = WebAccess(url, kMethodPost, form);
            if (body.empty()) return false;
            benchmark::DoNotOptimize(body.data());
        }
        return true;
    };
    paired::Run(state, kPairs, benchmark::kMillisecond, ours, curlTool);
}
BENCHMARK(BM_ThousandPosts_VsCurlTool)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// How long after the start of a call its cancel flag is raised.
constexpr std::chrono::milliseconds kCancelDelay{50};
constexpr int kCancelPairs = 9;

// Runs `call` while a thread raises `cancel` kCancelDelay after the start; the seconds from
// the raise until `call` returned, negative when it returned before.
template <class Call>
double SecondsAfterCancel(std::atomic<bool>& cancel, Call&& call) {
    cancel = false;
    std::chrono::steady_clock::time_point raised{};
    std::thread raiser([&] {
        std::this_thread::sleep_for(kCancelDelay);
        raised = std::chrono::steady_clock::now();
        cancel = true;
    });
    call();
    const auto ended = std::chrono::steady_clock::now();
    raiser.join();
    return std::chrono::duration<double>(ended - raised).count();
}

int AbortWhenRaised(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// The baseline: a GET with the library's blocking call, the flag looked at whenever the
// library calls its progress callback.
void BlockingGetWithCancel(const std::string& url, std::atomic<bool>& cancel) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortWhenRaised);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &cancel);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
}

// A request to a peer that never answers, ended by its cancel flag: WebAccessOutcome against
// the baseline above, in interleaved pairs. Times are from the raise of the flag to the return.
void BM_CancelStalledExchange_VsBlockingCall(benchmark::State& state) {
    test_support::LocalPeer stalled({test_support::Reply().Stall()});
    const std::string url = stalled.Url(kPath);
    std::atomic<bool> cancel{false};
    std::vector<double> ours, baseline, ratios;
    for (auto _ : state) {
        for (int pair = 0; pair < kCancelPairs; ++pair) {
            const double oursTime = SecondsAfterCancel(cancel, [&] {
                if (WebAccessOutcome(url, kMethodGet, Text(), nullptr, nullptr, &cancel).failure !=
                    WebFailure::Cancelled) {
                    state.SkipWithError("the exchange did not end as cancelled");
                }
            });
            const double baselineTime =
                SecondsAfterCancel(cancel, [&] { BlockingGetWithCancel(url, cancel); });
            if (oursTime < 0 || baselineTime <= 0) {
                state.SkipWithError("a call ended before its flag was raised");
                break;
            }
            ours.push_back(oursTime);
            baseline.push_back(baselineTime);
            ratios.push_back(oursTime / baselineTime);
        }
        state.SetIterationTime(paired::Median(ours));
    }
    state.counters["ours_ms"] = paired::Median(ours) * 1e3;
    state.counters["baseline_ms"] = paired::Median(baseline) * 1e3;
    state.counters["worst_ours_ms"] =
        ours.empty() ? 0 : *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["ratio_pct"] = paired::Median(ratios) * 100;
}
BENCHMARK(BM_CancelStalledExchange_VsBlockingCall)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    PeerProcess process;
    if (process.Port() == 0) {
        std::fprintf(stderr, "the local peer did not start\n");
        return 1;
    }
    peer = &process;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    peer = nullptr;
    return 0;
}
