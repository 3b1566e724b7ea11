#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "base/native_path.h"
#include "cli/commands.h"
#include "cli/console_text.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/timeouts.h"
#include "generation/article.h"
#include "generation/outcome.h"
#include "generation/output_file.h"
#include "generation/upload_pool.h"
#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The first wait before a pass is tried again; it doubles for each further attempt.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};

// Cancels one attempt when its time is up or a signal asks the command to stop.
class AttemptClock {
public:
    AttemptClock(std::atomic<bool>& cancel, const std::atomic<bool>& interrupt,
                 std::chrono::milliseconds limit)
        : cancel_(cancel),
          interrupt_(interrupt),
          deadline_(limit.count() > 0 ? SteadyClock::now() + limit
                                      : SteadyClock::time_point::max()),
          thread_([this] { Watch(); }) {}
    ~AttemptClock() { Stop(); }
    AttemptClock(const AttemptClock&) = delete;
    AttemptClock& operator=(const AttemptClock&) = delete;

    // Ends the watch; true when the attempt was cancelled for its time.
    bool Stop() {
        {
            std::scoped_lock lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return timedOut_;
    }

private:
    void Watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (interrupt_.load()) {
                cancel_ = true;
                return;
            }
            if (SteadyClock::now() >= deadline_) {
                timedOut_ = true;
                cancel_ = true;
                return;
            }
            wake_.wait_for(lock, 50ms);
        }
    }

    std::atomic<bool>& cancel_;
    const std::atomic<bool>& interrupt_;
    const SteadyClock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool timedOut_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

class Rewrite {
public:
    Rewrite(const RewriteOptions& options, Console& console, const std::atomic<bool>& interrupt)
        : options_(options),
          console_(console),
          language_(console.language),
          interrupt_(interrupt),
          random_(std::random_device()()) {}

    int Run() {
        if (!CheckOutputs()) return kUsageError;
        Text article;
        if (!ReadArticle(article)) return kUsageError;
        UseAttemptTimeout(options_.timeout);
        const InterruptWatch watch;  // a signal now stops the run in order
        ArticleResult result;
        const int status = Passes(article, result);
        ClearProgress();
        if (status != 0) return status;
        return Deliver(result) ? 0 : 1;
    }

private:
    void Error(const std::string& message) {
        ClearProgress();
        console_.err << ErrorLine(message, console_.encoding);
        console_.err.flush();
    }

    bool Refuse(const std::string& message) {
        Error(message);
        return false;
    }

    bool ShowsProgress() const {
        return console_.errTerminal && options_.verbosity != Verbosity::Quiet;
    }

    void Progress(int pass) {
        if (!ShowsProgress()) return;
        console_.err << "\r"
                     << ForConsole(Say(language_, Msg::PassUnderWay,
                                       {std::to_string(pass), std::to_string(options_.passes)}),
                                   console_.encoding)
                     << "\x1b[K";
        console_.err.flush();
        progressShown_ = true;
    }

    void ClearProgress() {
        if (!progressShown_) return;
        console_.err << "\r\x1b[K";
        console_.err.flush();
        progressShown_ = false;
    }

    // An output may not replace the article unless asked, and its folder must take files.
    bool CheckOutputs() {
        const std::pair<const char*, const std::string*> outputs[] = {
            {"--output", &options_.output}, {"--check-data", &options_.checkData}};
        for (const auto& [option, path] : outputs) {
            if (path->empty()) continue;
            if (options_.input != "-" && !options_.inPlace && SameFile(*path, options_.input)) {
                return Refuse(Say(language_, Msg::OutputIsInput, {option, Shown(options_.input)}));
            }
            const NativePath folder = base::FolderOf(*path);
            if (::access(folder.c_str(), W_OK | X_OK) != 0) {
                return Refuse(Say(language_, Msg::OutputFolderNotWritable,
                                  {option, Shown(*path), SystemReason(language_, errno)}));
            }
        }
        return true;
    }

    // Reads the article and tells its encoding: forced by --encoding, else UTF-8 when it is
    // valid UTF-8 and GBK when it is valid GBK. Anything else is refused before sending.
    bool ReadArticle(Text& article) {
        const std::string name =
            options_.input == "-" ? Say(language_, Msg::StandardInput) : Shown(options_.input);
        Bytes bytes;
        if (const int error = ReadInput(options_.input, bytes); error != 0) {
            return Refuse(
                Say(language_, Msg::ArticleUnreadable, {name, SystemReason(language_, error)}));
        }
        const std::string_view text = BytesView(bytes);
        const TextKind kind = KindOfText(text);
        if (kind == TextKind::Empty) return Refuse(Say(language_, Msg::ArticleEmpty, {name}));
        if (kind == TextKind::Binary) return Refuse(Say(language_, Msg::ArticleBinary, {name}));
        switch (options_.encoding) {
            case OutputEncoding::Utf8:
                if (!IsUtf8(text)) {
                    return Refuse(Say(language_, Msg::ArticleNotInEncoding, {name, "UTF-8"}));
                }
                inputEncoding_ = Encoding::Utf8;
                break;
            case OutputEncoding::Gbk:
                if (!IsGbk(text)) {
                    return Refuse(Say(language_, Msg::ArticleNotInEncoding, {name, "GBK"}));
                }
                inputEncoding_ = Encoding::Gbk;
                break;
            case OutputEncoding::SameAsInput:
                if (kind == TextKind::Invalid) {
                    return Refuse(Say(language_, Msg::ArticleInvalid, {name}));
                }
                inputEncoding_ = kind == TextKind::Utf8 ? Encoding::Utf8 : Encoding::Gbk;
                break;
        }
        article = ArticleFromBytes(bytes, inputEncoding_);
        return true;
    }

    // Waits before the next attempt; false when a signal came meanwhile.
    bool WaitToRetry(std::chrono::milliseconds delay) {
        const auto until = SteadyClock::now() + delay;
        while (SteadyClock::now() < until) {
            if (interrupt_.load()) return false;
            std::this_thread::sleep_for(
                std::min<SteadyClock::duration>(20ms, until - SteadyClock::now()));
        }
        return !interrupt_.load();
    }

    // One request per pass, each sending the text that the previous one brought; a pass whose
    // failure the retry rule takes is tried again. 0 with the last pass's result, or the exit
    // status.
    int Passes(const Text& article, ArticleResult& result) {
        const std::string passes = std::to_string(options_.passes);
        const auto limit = AttemptLimit(options_.timeout);
        const RetryPolicy retry{options_.retryRule, options_.retries, kFirstRetryDelay};
        Text current = article;
        for (int pass = 1; pass <= options_.passes; ++pass) {
            for (int attempt = 1;; ++attempt) {
                Progress(pass);
                const auto start = SteadyClock::now();
                std::atomic<bool> cancel{false};
                AttemptClock clock(cancel, interrupt_, limit);
                ArticleRun run = RunArticle(current, "1", options_.service, &cancel);
                const bool timedOut = clock.Stop();
                if (interrupt_.load()) return InterruptedStatus();
                Failure failure;
                if (!run.failures.empty()) failure = run.failures.front();
                if (run.stopped && failure.kind == FailureKind::None) {
                    failure.kind = FailureKind::Stopped;
                }
                if (timedOut && failure.kind == FailureKind::Stopped) {
                    failure.kind = FailureKind::TimedOut;
                }
                // A reply whose rewrite is empty gives the next pass nothing to send.
                if (failure.kind == FailureKind::None && run.result.rewritten.empty()) {
                    failure.kind = FailureKind::NoRewrite;
                }
                const std::string attemptText = std::to_string(attempt);
                if (failure.kind == FailureKind::None) {
                    if (options_.verbosity == Verbosity::Verbose) {
                        Note(Say(
                            language_, Msg::AttemptDone,
                            {std::to_string(pass), passes, attemptText,
                             Decimal(
                                 std::chrono::duration<double>(SteadyClock::now() - start).count(),
                                 "%.2f")}));
                    }
                    current = run.result.rewritten;
                    result = std::move(run.result);
                    break;
                }
                if (!IsRetried(retry.rule, failure) || attempt > retry.retries) {
                    Error(Say(language_, Msg::PassFailed,
                              {std::to_string(pass), passes, FailureLine(failure)}));
                    return 1;
                }
                // A pass's Retry-After is not waited for: one article waits its own backoff.
                const std::chrono::milliseconds delay =
                    RetryDelay(retry, attempt, Failure(), random_);
                if (options_.verbosity != Verbosity::Quiet) {
                    Note(Say(language_, Msg::AttemptFailed,
                             {std::to_string(pass), passes, attemptText, FailureLine(failure)}) +
                         Say(language_, Msg::RetryIn,
                             {Decimal(static_cast<double>(delay.count()) / 1000, "%.1f")}));
                }
                if (!WaitToRetry(delay)) return InterruptedStatus();
            }
        }
        return 0;
    }

    void Note(const std::string& line) {
        ClearProgress();
        console_.err << ForConsole(line, console_.encoding) << "\n";
        console_.err.flush();
    }

    // Writes `bytes` to the file whole or not at all; false with the reason told.
    bool WriteFile(const std::string& path, const Bytes& bytes, Msg what) {
        const int error = WriteOutputFile(path, BytesView(bytes));
        if (error == 0) return true;
        Error(Say(language_, Msg::CannotWriteTo,
                  {Say(language_, what), Shown(path), SystemReason(language_, error)}));
        return false;
    }

    // What people read of a text of the service: in the terminal's encoding, control
    // characters shown escaped.
    std::string ForPeople(const Text& gbk) const {
        const Bytes utf8 = BytesFromArticle(gbk, Encoding::Utf8);
        return ForConsole(ShownKeepingLines(BytesView(utf8)), console_.encoding);
    }

    bool Deliver(const ArticleResult& result) {
        // The encoding the article was read in: the one --encoding names, else its own.
        const Encoding encoding = inputEncoding_;
        if (!options_.output.empty()) {
            if (!WriteFile(options_.output, BytesFromArticle(result.rewritten, encoding),
                           Msg::TheRewrite)) {
                return false;
            }
        } else if (console_.outTerminal) {
            // A terminal shows the text; a pipe or a file gets its bytes in the output's encoding.
            console_.out << ForPeople(result.rewritten);
        } else {
            const Bytes bytes = BytesFromArticle(result.rewritten, encoding);
            console_.out << BytesView(bytes);
        }
        console_.out.flush();
        if (!console_.out) return false;
        if (!options_.checkData.empty()) {
            if (!WriteFile(options_.checkData, BytesFromArticle(result.checkData, encoding),
                           Msg::TheCheckData)) {
                return false;
            }
        } else if (!result.checkData.empty()) {
            console_.err << ForPeople(result.checkData) << "\n";
            console_.err.flush();
        }
        return true;
    }

    const RewriteOptions& options_;
    Console& console_;
    Language language_;
    const std::atomic<bool>& interrupt_;
    std::mt19937 random_;
    Encoding inputEncoding_ = Encoding::Utf8;
    bool progressShown_ = false;
};

}  // namespace

int RunRewriteCommand(const RewriteOptions& options, Console& console,
                      const std::atomic<bool>& interrupt) {
    return Rewrite(options, console, interrupt).Run();
}
