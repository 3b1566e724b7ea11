#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>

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

// ArticleFromBytes and BytesFromArticle convert nothing for GBK and find the line breaks byte
// by byte, as they are in either encoding: a UTF-8 text given to them as GBK stays UTF-8, every
// character of it kept.

// The article in UTF-8 as the window's box would hold it: a UTF-8 byte-order mark dropped, the
// text ended at a zero byte, every line break "\r\n".
Text Utf8Article(const Bytes& bytes, Encoding encoding) {
    if (encoding == Encoding::Gbk) return GbkToUtf8(ArticleFromBytes(bytes, Encoding::Gbk));
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (BytesView(bytes).starts_with(kByteOrderMark)) {
        return ArticleFromBytes(Bytes(bytes.begin() + kByteOrderMark.size(), bytes.end()),
                                Encoding::Gbk);
    }
    return ArticleFromBytes(bytes, Encoding::Gbk);
}

// A text of the service in `encoding`, every line break "\n": from its UTF-8 form, which holds
// every character, or from its GBK form.
Bytes OutputBytes(const Text& utf8, const Text& gbk, Encoding encoding) {
    return BytesFromArticle(encoding == Encoding::Utf8 ? utf8 : gbk, Encoding::Gbk);
}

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
        if (options_.inPlace && options_.output.empty()) {
            // The rewrite replaces the article: there is none to replace on standard input.
            if (options_.input == "-") {
                Error(Say(language_, Msg::InPlaceNeedsFile));
                return kUsageError;
            }
            options_.output = options_.input;
        }
        if (!CheckOutputs()) return kUsageError;
        // A terminal that nobody types into would seem to hang: say what it waits for.
        if (options_.input == "-" && ::isatty(STDIN_FILENO) == 1 &&
            options_.verbosity != Verbosity::Quiet) {
            Note(Say(language_, Msg::ReadingStandardInput));
        }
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

    // An output may not replace the article unless asked, may not be a folder, and its folder
    // must take files: all known before anything is sent, and paid for. "-" is standard output.
    bool CheckOutputs() {
        const std::tuple<const char*, const std::string*, Msg> outputs[] = {
            {"--output", &options_.output, Msg::TheRewrite},
            {"--check-data", &options_.checkData, Msg::TheCheckData}};
        for (const auto& [option, path, what] : outputs) {
            if (path->empty() || ToStandardOutput(*path)) continue;
            if (options_.input != "-" && !options_.inPlace && SameFile(*path, options_.input)) {
                return Refuse(Say(language_, Msg::OutputIsInput, {option, Shown(options_.input)}));
            }
            if (struct stat status{};
                ::stat(path->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                return Refuse(
                    Say(language_, Msg::CannotWriteTo,
                        {Say(language_, what), Shown(*path), SystemReason(language_, EISDIR)}));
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
        article = Utf8Article(bytes, inputEncoding_);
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

    // One request per pass, each sending the text that the previous one brought as it came, as
    // the window's run sends it; a pass whose failure the retry rule takes is tried again. 0 with
    // the last pass's result, or the exit status.
    int Passes(const Text& article, ArticleResult& result) {
        const std::string passes = std::to_string(options_.passes);
        const auto limit = AttemptLimit(options_.timeout);
        const RetryPolicy retry{options_.retryRule, options_.retries, kFirstRetryDelay};
        for (int pass = 1; pass <= options_.passes; ++pass) {
            for (int attempt = 1;; ++attempt) {
                Progress(pass);
                const auto start = SteadyClock::now();
                std::atomic<bool> cancel{false};
                AttemptClock clock(cancel, interrupt_, limit);
                ArticleRun run =
                    pass == 1 ? RunUtf8Article(article, "1", options_.service, &cancel)
                              : RunArticleFromReply(result.reply, "1", options_.service, &cancel);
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
                if (failure.kind == FailureKind::None && run.result.reply.empty()) {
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

    // Writes `bytes` to the file whole or not at all, then syncs its file system, as a batch
    // does before it reports its outputs written: the file and its name (an article replaced in
    // place too) survive a power cut. False with the reason told.
    bool WriteFile(const std::string& path, const Bytes& bytes, Msg what) {
        int error = WriteOutputFile(path, BytesView(bytes));
        if (error == 0) error = SyncFileSystems({base::FolderOf(path)});
        if (error == 0) return true;
        Error(Say(language_, Msg::CannotWriteTo,
                  {Say(language_, what), Shown(path), SystemReason(language_, error)}));
        return false;
    }

    // What people read of a text of the service (UTF-8): in the terminal's encoding, control
    // characters shown escaped.
    std::string ForPeople(const Text& utf8) const {
        const Bytes lines = BytesFromArticle(utf8, Encoding::Gbk);
        return ForConsole(ShownKeepingLines(BytesView(lines)), console_.encoding);
    }

    bool Deliver(const ArticleResult& result) {
        // The encoding the article was read in: the one --encoding names, else its own.
        const Encoding encoding = inputEncoding_;
        const Text rewritten = result.RewrittenUtf8();
        const bool rewriteOut = options_.output.empty() || ToStandardOutput(options_.output);
        if (!rewriteOut) {
            if (!WriteFile(options_.output, OutputBytes(rewritten, result.rewritten, encoding),
                           Msg::TheRewrite)) {
                return false;
            }
        } else {
            Print(rewritten, result.rewritten);
            console_.out.flush();
            if (!console_.out) return false;
        }
        if (ToStandardOutput(options_.checkData)) {
            // After a rewrite there, on a line of its own.
            if (rewriteOut && !rewritten.empty() && rewritten.back() != '\n' &&
                rewritten.back() != '\r') {
                console_.out << "\n";
            }
            Print(result.checkDataUtf8, result.checkData);
            console_.out << "\n";
        } else if (!options_.checkData.empty()) {
            if (!WriteFile(options_.checkData,
                           OutputBytes(result.checkDataUtf8, result.checkData, encoding),
                           Msg::TheCheckData)) {
                return false;
            }
        } else if (!result.checkDataUtf8.empty()) {
            console_.err << ForPeople(result.checkDataUtf8) << "\n";
            console_.err.flush();
        }
        console_.out.flush();
        return static_cast<bool>(console_.out);
    }

    static bool ToStandardOutput(const std::string& path) { return path == "-"; }

    // A text of the service on standard output: a terminal shows it; a pipe or a file gets its
    // bytes in the output's encoding.
    void Print(const Text& utf8, const Text& gbk) {
        if (console_.outTerminal) {
            console_.out << ForPeople(utf8);
        } else {
            const Bytes bytes = OutputBytes(utf8, gbk, inputEncoding_);
            console_.out << BytesView(bytes);
        }
    }

    RewriteOptions options_;  // --in-place resolved into --output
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
