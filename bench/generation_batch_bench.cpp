// BM_Batch/files:N   A batch of N files of 4 KiB (OnBatchClicked and its pool's Wait in a fresh
//                    forked child) against the fresh-connection limit of the same stand-in: a
//                    client of one thread on epoll that keeps 64 uploads in flight, each on a
//                    fresh TCP connection, sending the very bytes that the batch sends and
//                    reading each reply to its end; and against that limit when it also writes
//                    and syncs each reply as the batch does. Pairs alternate ours and the limits;
//                    10,000 files run one pair. Goals, each printed on a GOAL line:
//                      - wall time <= 2x the fresh-connection limit (to_limit, the median of the
//                        per-pair ratios) and <= 1.2x the writing limit (to_writing_limit);
//                      - client CPU <= 200 us per file (user + system CPU of the child over the
//                        batch, cpu_us_per_file);
//                      - peak threads of the child <= cores + 4 (peak_threads);
//                      - memory: the child's peak resident size (peak_rss_mb) and its growth
//                        over the size at the start per file (kb_per_waiting_file; <= 1 KiB with
//                        10,000 files, all but the few in flight waiting);
//                      - no output missing over all runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/native_path.h"
#include "bench/generation_bench.h"
#include "bench/paired.h"
#include "generation/batch.h"
#include "generation/output_file.h"
#include "generation/protocol.h"
#include "text/primitives.h"
#include "web/web_access.h"

namespace genbench {
namespace {

constexpr int kLimitInFlight = 64;
constexpr auto kBatchTimeout = std::chrono::seconds(300);

// The bytes of the request that the batch sends for `input` to `url` at 127.0.0.1:`port`.
std::string UploadRequest(const NativePath& input, const Text& url, int port) {
    const std::string name = fs::path(input).filename().string();
    const std::string content = ReadFile(input);
    const Bytes body = BuildUploadBody(name, Bytes(content.begin(), content.end()));
    return "POST /api.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: " + DefaultUserAgent + "\r\n" +
           UploadHeaders.substr(0, UploadHeaders.size() - 4) +
           "\r\nAccept: */*\r\nReferer: " + url +
           "\r\nAccept-Language: zh-cn\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body.begin(), body.end());
}

struct LimitRun {
    double seconds = 0;
    double cpuSeconds = 0;
    int answered = 0;  // replies of status 200 that carry "str"
};

// One connection of the limit's client.
struct Connection {
    int fd = -1;
    std::size_t request = 0;
    std::size_t sent = 0;
    std::string received;
};

// Whether `reply` holds a whole HTTP reply (by its Content-Length), and the reply is a 200
// with "str".
bool WholeReply(const std::string& reply, bool& good) {
    const auto headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const auto length = reply.find("Content-Length:");
    if (length == std::string::npos || length > headEnd) return false;
    const std::size_t bodySize = std::strtoul(reply.c_str() + length + 15, nullptr, 10);
    if (reply.size() < headEnd + 4 + bodySize) return false;
    good = reply.compare(0, 12, "HTTP/1.1 200") == 0 &&
           reply.find("\"str\"", headEnd) != std::string::npos;
    return true;
}

// Sends every request on a fresh connection of its own, kLimitInFlight at a time, from this
// one thread, and reads each reply to its end. With `outputs`, each good reply's body is also
// written to its output file the way the batch writes its outputs (WriteOutputFile: a file
// without a name renamed over the output), and the file system synced at the end, as the
// batch syncs it.
LimitRun FreshConnectionLimit(int port, const std::vector<std::string>& requests,
                              const std::vector<NativePath>* outputs = nullptr) {
    LimitRun run;
    Fd poller(::epoll_create1(EPOLL_CLOEXEC));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<Connection> connections(kLimitInFlight);
    std::size_t next = 0;
    int active = 0;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    const auto open = [&](Connection& connection) {
        while (next < requests.size()) {
            connection = Connection{};
            connection.request = next++;
            connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (connection.fd < 0) continue;
            if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address),
                          sizeof address) != 0 &&
                errno != EINPROGRESS) {
                ::close(connection.fd);
                continue;
            }
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.ptr = &connection;
            ::epoll_ctl(poller.Get(), EPOLL_CTL_ADD, connection.fd, &event);
            ++active;
            return;
        }
        connection.fd = -1;
    };
    const auto finish = [&](Connection& connection, bool good) {
        ::close(connection.fd);
        --active;
        if (good && outputs != nullptr) {
            const std::string& reply = connection.received;
            const std::string_view body =
                std::string_view(reply).substr(reply.find("\r\n\r\n") + 4);
            good = WriteOutputFile((*outputs)[connection.request], body) == 0;
        }
        run.answered += good;
        open(connection);
    };
    for (Connection& connection : connections) open(connection);
    epoll_event events[kLimitInFlight];
    char buffer[65536];
    while (active > 0) {
        const int ready = ::epoll_wait(poller.Get(), events, kLimitInFlight, 10000);
        if (ready <= 0) break;
        for (int i = 0; i < ready; ++i) {
            Connection& connection = *static_cast<Connection*>(events[i].data.ptr);
            const std::string& request = requests[connection.request];
            if (connection.sent < request.size()) {
                const ssize_t n = ::send(connection.fd, request.data() + connection.sent,
                                         request.size() - connection.sent, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    finish(connection, false);
                    continue;
                }
                if (n > 0) connection.sent += static_cast<std::size_t>(n);
                if (connection.sent == request.size()) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.ptr = &connection;
                    ::epoll_ctl(poller.Get(), EPOLL_CTL_MOD, connection.fd, &event);
                }
                continue;
            }
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EAGAIN) continue;
            if (n > 0) connection.received.append(buffer, static_cast<std::size_t>(n));
            bool good = false;
            if (WholeReply(connection.received, good) || n <= 0) finish(connection, good);
        }
    }
    if (outputs != nullptr && !outputs->empty()) {
        SyncFileSystems({base::FolderOf(outputs->front())});
    }
    run.seconds = Seconds(Clock::now() - start);
    run.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    return run;
}

void BM_Batch(benchmark::State& state) {
    if (!StandinReady(state)) return;
    const int count = static_cast<int>(state.range(0));
    const int pairs = static_cast<int>(state.range(1));
    const Text url = PromptUrl();
    TempFolder root("generation-bench-batch");
    const std::vector<NativePath> inputs = MakeInputs(root.Path() / "in", count);
    if (static_cast<int>(inputs.size()) != count) {
        state.SkipWithError("cannot prepare the files");
        return;
    }
    std::vector<std::string> requests;
    requests.reserve(inputs.size());
    for (const NativePath& input : inputs) {
        requests.push_back(UploadRequest(input, url, PromptStandin().Port()));
    }

    const fs::path writingFolder = root.Path() / "out-limit";
    std::vector<NativePath> writingOutputs;
    writingOutputs.reserve(inputs.size());
    for (const NativePath& input : inputs) {
        writingOutputs.push_back((writingFolder / fs::path(input).filename()).string());
    }

    std::vector<double> ours, limit, writing, ratios, writingRatios, cpu, limitCpu, threads,
        peakRss, perFile;
    int oursMissing = 0;
    int limitMissing = 0;
    int writingMissing = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            const fs::path saveDirectory = root.Path() / ("out-" + std::to_string(pair));
            fs::create_directories(saveDirectory);
            const std::optional<BatchRun> run = InChild<BatchRun>([&] {
                return OurBatch(inputs, saveDirectory, WindowPoolPolicy(url), kBatchTimeout);
            });
            fs::remove_all(saveDirectory);
            if (!run || !run->finished) {
                state.SkipWithError("our batch did not finish");
                return;
            }
            const LimitRun fresh = FreshConnectionLimit(PromptStandin().Port(), requests);
            fs::create_directories(writingFolder);
            const LimitRun written =
                FreshConnectionLimit(PromptStandin().Port(), requests, &writingOutputs);
            fs::remove_all(writingFolder);
            oursMissing += count - run->outputs;
            limitMissing += count - fresh.answered;
            writingMissing += count - written.answered;
            ours.push_back(run->seconds * 1e3);
            limit.push_back(fresh.seconds * 1e3);
            writing.push_back(written.seconds * 1e3);
            ratios.push_back(run->seconds / fresh.seconds);
            writingRatios.push_back(run->seconds / written.seconds);
            cpu.push_back(run->cpuSeconds * 1e6 / count);
            threads.push_back(run->peakThreads);
            peakRss.push_back(static_cast<double>(run->peakRssKb) / 1024);
            perFile.push_back(static_cast<double>(run->peakRssKb - run->startRssKb) / count);
            limitCpu.push_back(fresh.cpuSeconds * 1e6 / count);
        }
        state.SetIterationTime(paired::Median(ours) / 1e3);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    state.counters["ours_ms"] = paired::Median(ours);
    state.counters["limit_ms"] = paired::Median(limit);
    state.counters["writing_limit_ms"] = paired::Median(writing);
    state.counters["to_limit"] = paired::Median(ratios);
    state.counters["to_writing_limit"] = paired::Median(writingRatios);
    state.counters["cpu_us_per_file"] = paired::Median(cpu);
    state.counters["limit_cpu_us_per_file"] = paired::Median(limitCpu);
    state.counters["peak_threads"] = paired::Median(threads);
    state.counters["peak_rss_mb"] = paired::Median(peakRss);
    state.counters["kb_per_waiting_file"] = paired::Median(perFile);
    state.counters["ours_missing"] = oursMissing;
    state.counters["limit_missing"] = limitMissing;
    std::printf(
        "GOAL batch of %d files: wall time %.2fx the fresh-connection limit (goal <= 2x; "
        "ours %.0f ms, limit %.0f ms, %d pairs)\n",
        count, paired::Median(ratios), paired::Median(ours), paired::Median(limit), pairs);
    std::printf(
        "GOAL batch of %d files: wall time %.2fx the limit that also writes and syncs each reply "
        "as the batch does (goal <= 1.2x; writing limit %.0f ms, %d replies missing)\n",
        count, paired::Median(writingRatios), paired::Median(writing), writingMissing);
    std::printf(
        "GOAL batch of %d files: client CPU %.0f us per file (goal <= 200; the limit's "
        "client %.0f us)\n",
        count, paired::Median(cpu), paired::Median(limitCpu));
    std::printf("GOAL batch of %d files: peak threads of the child %.0f (goal <= %u, cores + 4)\n",
                count, paired::Median(threads), cores + 4);
    std::printf(
        "GOAL batch of %d files: peak resident size of the child %.1f MiB, %.2f KiB per waiting "
        "file beyond the size at the start (goal <= 1 KiB per waiting file with 10000 files)\n",
        count, paired::Median(peakRss), paired::Median(perFile));
    std::printf(
        "GOAL batch of %d files: %d outputs missing over %d runs (goal 0; the limit "
        "missed %d replies)\n",
        count, oursMissing, pairs, limitMissing);
}
BENCHMARK(BM_Batch)
    ->ArgNames({"files", "pairs"})
    ->Args({100, 5})
    ->Args({2000, 5})
    ->Args({10000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace genbench
