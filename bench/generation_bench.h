// What the generation benchmarks share: temporary folders, files of GBK text, figures of this
// process and children that run one measurement each. The local stand-in service runs as a
// child process of its own (tests/support/standin.h), so that its work never counts as ours.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "generation/batch.h"
#include "generation/upload_job.h"
#include "tests/support/standin.h"
#include "text/types.h"

namespace genbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kFileSize = 4096;

inline double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool Valid() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path& path);
bool WriteFile(const fs::path& path, std::string_view bytes);

// `size` bytes of GBK text: lines of 34 common two-byte characters, each line ended by "\r\n".
// `seed` varies the characters.
Text GbkText(std::size_t size, unsigned seed);

// A number in kB from a line of /proc/self/status such as "VmHWM:"; 0 when missing.
long StatusKb(std::string_view field);
// Makes VmHWM (and so getrusage's ru_maxrss of a forked child) start again from the current
// resident size.
void ResetPeakRss();
// The peak resident size of this process in kB (getrusage's ru_maxrss).
long PeakRssKb();
// User and system CPU time of this process so far.
double ProcessCpuSeconds();

// Times `step` `repeats` times and returns the median in microseconds.
double MedianMicros(int repeats, const std::function<void()>& step);

// Writes `bytes` to `fd` whole; false on failure.
bool WriteAll(int fd, const void* bytes, std::size_t size);
// Reads exactly `size` bytes from `fd`; false when it ends first.
bool ReadAll(int fd, void* bytes, std::size_t size);

// Waits for child `child` to end.
void ReapChild(pid_t child);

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
        reader.Reset();
        const Result result = body();
        WriteAll(writer.Get(), &result, sizeof result);
        ::_exit(0);
    }
    writer.Reset();
    Result result{};
    const bool got = ReadAll(reader.Get(), &result, sizeof result);
    ReapChild(child);
    if (!got) return std::nullopt;
    return result;
}

// The most threads that this process runs at once, sampled from /proc/self/status every 10 ms
// by a thread of its own. The sampler is not counted, and its CPU time is told apart so that a
// measurement of the process's CPU can leave it out.
class ThreadPeak {
public:
    ThreadPeak();
    ~ThreadPeak() { Stop(); }
    ThreadPeak(const ThreadPeak&) = delete;
    ThreadPeak& operator=(const ThreadPeak&) = delete;
    // Takes a last sample and ends the sampler.
    void Stop();
    // The most threads seen, the sampler not counted.
    int Most() const { return most_.load(); }
    // The CPU time the sampler took; complete once stopped.
    double SamplerCpuSeconds() const { return samplerCpu_.load(); }

private:
    void Sample();

    std::atomic<bool> done_{false};
    std::atomic<int> most_{0};
    std::atomic<double> samplerCpu_{0};
    std::thread sampler_;
};

// What one batch did, measured in the process that ran it (a fresh forked child).
struct BatchRun {
    double seconds = 0;     // from the click to the end of its last file and sync
    double cpuSeconds = 0;  // user + system CPU of the process over it, the sampler's left out
    int outputs = 0;        // outputs there afterwards, not empty
    int written = 0;        // as the pool counts its files
    int failed = 0;
    int unprocessed = 0;
    int attempts = 0;       // uploads tried, retries included
    int pauses = 0;         // pauses for refusals, each resumed at once
    int peakThreads = 0;    // the most threads at once (ThreadPeak)
    long startRssKb = 0;    // the resident size before the pool was made
    long peakRssKb = 0;     // the peak resident size from then to the batch's end
    bool finished = false;  // it ended within its time limit
};

// Our batch of `inputs` into `saveDirectory` in the calling process, as the window runs it
// (OnBatchClicked on a pool of `policy`, then the pool's Wait). A pause for refusals is resumed
// at once, as by a user who chooses to go on; a batch not over after `limit` is stopped.
BatchRun OurBatch(const std::vector<NativePath>& inputs, const fs::path& saveDirectory,
                  const PoolPolicy& policy, std::chrono::seconds limit);

// The stand-in that answers at once, started by main for the whole run.
test_support::StandIn& PromptStandin();
// Its "/api.php".
Text PromptUrl();
// Skips the benchmark with an error when the prompt stand-in is not there.
bool StandinReady(benchmark::State& state);

// The size of the reply that /huge of the reply peer gives.
inline constexpr std::size_t kHugeReplySize = std::size_t{50} << 20;

// The tests' scripted peer in a forked child, answering by request target: /normal a 4 KiB
// rewritten article, /large a 5 MB one, /huge one of kHugeReplySize bytes, /deep_arrays and
// /deep_objects a "str" nested 100000 deep, /deep_json arrays nested 900 deep (strict JSON),
// /deep_accepted arrays nested 2400 deep (beyond what strict JSON takes, read as a literal).
// The replies are composed in the child, so that this process stays as fresh as a program
// that has not made any request yet.
class ReplyPeer {
public:
    ReplyPeer();
    ~ReplyPeer();
    ReplyPeer(const ReplyPeer&) = delete;
    ReplyPeer& operator=(const ReplyPeer&) = delete;
    int Port() const { return port_; }
    Text Url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

// The reply peer of this run, started on first use.
ReplyPeer& TheReplyPeer();

// Dialogs that are never asked anything in a batch with a save directory.
class QuietDialogs : public BatchDialogs {
public:
    NativePath ChooseFolder(const Text&) override { return NativePath(); }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return {}; }
    void ShowMessage(const Text&, const Text&) override {}
    bool Ask(const Text&, const Text&) override { return true; }
    int Choose(const Text&, const Text&, const std::vector<Text>&, int) override { return 1; }
};

// One batch worker's whole job for `input`, as the window's pool runs it: read, upload to
// `url`, write into the save directory; how it ended.
FileOutcome ProcessOneFile(const NativePath& input, const Text& url);

// `count` input files of kFileSize bytes of GBK text each in `folder`, named
// "article_NNNNN.txt"; their paths, or an empty list when they cannot be written.
std::vector<NativePath> MakeInputs(const fs::path& folder, int count);

}  // namespace genbench
