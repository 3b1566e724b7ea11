/*
 * Turns the rows of finished files and the running counts of a batch into what is written on
 * standard error. BatchTally::Add counts each row for the summary, ProgressLine builds the bar
 * line from a BatchProgress, and FileLine and SummaryText build the per-file and closing texts.
 * ProgressDisplay picks which of these to write for its DisplayStyle. It keeps whether a bar is on
 * screen, so that any other line first erases the bar. Finish comes after every FileDone: it sets
 * the tally's total and elapsed time, and the not-started count is derived from them.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/duration_text.h"
#include "cli/console_text.h"

namespace {

// ANSI colour escapes; kPlain resets the attributes after the coloured first word.
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kPlain = "\x1b[0m";

// Below 1024 bytes the size is exact; above that, one decimal: 2150 bytes gives "2.1 KB" and
// 1048576 gives "1.0 MB".
std::string Size(std::size_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const double size = static_cast<double>(bytes);
    if (bytes < 1024 * 1024) return Decimal(size / 1024.0, "%.1f KB");
    return Decimal(size / (1024.0 * 1024.0), "%.1f MB");
}

// Skipped files count as done for the bar and the time left, but not for the rate.
int Done(const BatchProgress& p) { return p.written + p.failed + p.skipped; }

// A failure with the reason "stopped" is counted and listed apart from the other failures.
bool StoppedBySignal(const ReportRow& row) {
    return row.outcome == "failed" && row.reason == "stopped";
}

}  // namespace

void BatchTally::Add(const ReportRow& row) {
    // Attempts of 0 or 1 add no retry; a file written on its 4th attempt adds 3.
    retries += std::max(row.attempts - 1, 0);
    if (row.outcome == "written") {
        ++written;
    } else if (row.outcome == "skipped") {
        ++skipped;
    } else if (StoppedBySignal(row)) {
        ++stopped;
    } else if (row.outcome == "failed") {
        ++failed;
        // Failures are grouped by escaped message plus reason: message M with reason "broken" is
        // keyed "M [broken]", and an empty message is keyed by the reason alone. Outcomes other
        // than the four above, such as not-started, are not counted here, because NotStarted
        // derives them from the total.
        ++reasons[row.message.empty() ? row.reason : Shown(row.message) + " [" + row.reason + "]"];
    }
}

double FilesPerSecond(const BatchProgress& progress) {
    const double seconds = progress.elapsed.count();
    const int done = progress.written + progress.failed;
    // The rate is 0 until 0.2 s have passed and a file was written or failed, so early estimates
    // do not swing wildly.
    return seconds > 0.2 && done > 0 ? done / seconds : 0;
}

double SecondsLeft(const BatchProgress& progress) {
    const double rate = FilesPerSecond(progress);
    if (rate <= 0) return -1;
    // For example, total 100, 40 done and 4 files/s gives 15 s; a rate of 0 gives -1, shown as
    // "-:--".
    return (progress.total - Done(progress)) / rate;
}

std::string ProgressLine(const BatchProgress& progress, int columns, Language language) {
    const int done = Done(progress);
    std::string counts = " " + std::to_string(done) + "/" + std::to_string(progress.total);
    if (progress.failed > 0) {
        counts += " " + Say(language, Msg::ProgressFailed) + " " + std::to_string(progress.failed);
    }
    counts += " " + Say(language, Msg::ProgressInFlight) + " " + std::to_string(progress.inFlight);
    const double rate = FilesPerSecond(progress);
    if (rate > 0) {
        counts +=
            " " + Say(language, Msg::ProgressRate, {Decimal(rate, rate >= 10 ? "%.0f" : "%.1f")});
    }
    const double left = SecondsLeft(progress);
    counts += " " + Say(language, Msg::ProgressLeft) +
              (left >= 0 ? " " + base::DurationText(left) : " -:--");
    // The bar takes what the counts leave, between 10 and 40 cells.
    const int cells = std::clamp(columns - 3 - DisplayWidth(counts), 0, 40);
    std::string line;
    if (cells >= 10) {
        // The product is taken in long long so that cells times done cannot overflow int. With 10
        // cells, 5000 done and a total of 10000, 5 cells are filled; a total of 0 shows a full
        // bar.
        const int filled =
            progress.total > 0
                ? static_cast<int>(static_cast<long long>(cells) * done / progress.total)
                : cells;
        line = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
    }
    line += counts;
    // The line is kept one column short of the width; a width of 1 or less is not trimmed.
    if (columns > 1 && DisplayWidth(line) >= columns) line = FitWidth(line, columns - 1);
    return line;
}

std::string FileLine(const ReportRow& row, Language language) {
    const std::string path = Shown(row.path);
    if (row.outcome == "written") {
        const std::string attempts =
            row.attempts > 1 ? Say(language, Msg::AttemptsSuffix, {std::to_string(row.attempts)})
                             : std::string();
        return Say(language, Msg::FileWritten,
                   {path, Shown(row.output), Size(row.bytesOut),
                    Say(language, Msg::Seconds, {Decimal(row.seconds, "%.2f")}), attempts});
    }
    if (row.outcome == "skipped") {
        // A skipped row without a message means that the output already existed.
        if (row.message.empty()) return Say(language, Msg::FileSkippedExisting, {path});
        return Say(language, Msg::FileSkipped, {path}) + ": " + Shown(row.message);
    }
    std::string line =
        Say(language, row.outcome == "not-started" ? Msg::FileNotStarted : Msg::FileFailed, {path});
    if (!row.message.empty()) line += ": " + Shown(row.message);
    if (!row.reason.empty()) line += " [" + row.reason + "]";
    if (row.attempts > 1) {
        line += Say(language, Msg::AfterAttempts, {std::to_string(row.attempts)});
    }
    return line;
}

std::string SummaryText(const BatchTally& tally, bool interrupted, Language language) {
    const std::string separator = Say(language, Msg::ListSeparator);
    // Written and failed are always shown; the other counts appear only when above zero. The
    // reasons are listed in the map's sorted order.
    std::string text = Say(language, interrupted ? Msg::SummaryStopped : Msg::SummaryDone);
    text += tally.total == 1 ? Say(language, Msg::SummaryFile)
                             : Say(language, Msg::SummaryFiles, {std::to_string(tally.total)});
    text += separator + Say(language, Msg::SummaryWritten, {std::to_string(tally.written)});
    text += separator + Say(language, Msg::SummaryFailed, {std::to_string(tally.failed)});
    const auto add = [&](int count, Msg id) {
        if (count > 0) text += separator + Say(language, id, {std::to_string(count)});
    };
    add(tally.skipped, Msg::SummarySkipped);
    add(tally.stopped, Msg::SummaryStoppedCount);
    add(tally.NotStarted(), Msg::SummaryNotStarted);
    add(tally.retries, Msg::SummaryRetries);
    text += Say(language, Msg::SummaryTime, {Decimal(tally.elapsed.count(), "%.1f")});
    const double seconds = tally.elapsed.count();
    const int done = tally.written + tally.failed;
    if (seconds > 0.2 && done > 0) {
        text += Say(language, Msg::SummaryRate, {Decimal(done / seconds, "%.0f")});
    }
    text += "\n";
    for (const auto& [reason, count] : tally.reasons) {
        text += "  " + std::to_string(count) + " " + reason + "\n";
    }
    return text;
}

ProgressDisplay::ProgressDisplay(std::ostream& err, DisplayStyle style)
    : err_(err), style_(style) {}

void ProgressDisplay::Write(const std::string& utf8) { err_ << ForConsole(utf8, style_.encoding); }

void ProgressDisplay::ClearBar() {
    if (!barShown_) return;
    err_ << "\r\x1b[K";
    barShown_ = false;
}

void ProgressDisplay::FileDone(const ReportRow& row) {
    // Each row is counted before any return, so quiet runs still get a full summary.
    tally_.Add(row);
    if (style_.verbosity == Verbosity::Quiet) return;
    // After a signal, the files it stopped are counted in the summary, not listed one by one.
    if (stopping_ && StoppedBySignal(row)) return;
    const bool failure = row.outcome == "failed" || row.outcome == "not-started";
    // On a terminal only failures get a line unless verbose; elsewhere every file does.
    if (style_.terminal && !failure && style_.verbosity != Verbosity::Verbose) return;
    ClearBar();
    std::string line = FileLine(row, style_.language);
    if (style_.color && (failure || row.outcome == "written")) {
        // The first word, the outcome, in colour.
        const std::size_t space = line.find(' ');
        line = std::string(failure ? kRed : kGreen) + line.substr(0, space) + kPlain +
               line.substr(space);
    }
    Write(line + "\n");
    // Off a terminal, each line is flushed so that a reader of the pipe sees it at once.
    if (!style_.terminal) err_.flush();
}

void ProgressDisplay::Note(const std::string& utf8) {
    ClearBar();
    Write(utf8 + "\n");
    err_.flush();
}

void ProgressDisplay::Stopping(Msg note) {
    // Only the first call has an effect; a later call with a different note is ignored.
    if (stopping_) return;
    stopping_ = true;
    if (style_.verbosity != Verbosity::Quiet) Note(Say(style_.language, note));
}

void ProgressDisplay::Update(const BatchProgress& progress) {
    if (!style_.terminal || style_.verbosity == Verbosity::Quiet) return;
    // "\r" returns to the start of the line and "\x1b[K" clears what a longer earlier bar left.
    err_ << "\r"
         << ForConsole(ProgressLine(progress, TerminalColumns(), style_.language), style_.encoding)
         << "\x1b[K";
    err_.flush();
    barShown_ = true;
}

void ProgressDisplay::Finish(const BatchProgress& progress, bool interrupted) {
    if (style_.terminal && style_.verbosity != Verbosity::Quiet) {
        // The last bar is drawn once more and kept on screen with a line break, so ClearBar will
        // not erase it. The summary is written even when quiet.
        Update(progress);
        err_ << "\n";
        barShown_ = false;
    }
    tally_.total = progress.total;
    tally_.elapsed = progress.elapsed;
    Write(SummaryText(tally_, interrupted, style_.language));
    err_.flush();
}

bool ColorWanted(bool terminal) {
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // NO_COLOR set to an empty string does not turn colour off.
    return terminal && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0);
}

int TerminalColumns() {
    winsize size{};
    // The width is read on standard error; 80 is used when that is no terminal or the width reads
    // 0.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
