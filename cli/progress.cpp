#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/codepage.h"

namespace {

std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Size(std::size_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const double size = static_cast<double>(bytes);
    if (bytes < 1024 * 1024) return Format("%.1f KB", size / 1024.0);
    return Format("%.1f MB", size / (1024.0 * 1024.0));
}

// h:mm:ss, or m:ss under an hour.
std::string Clock(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buffer[32];
    if (h > 0) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", h, m, s);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", m, s);
    }
    return buffer;
}

int Done(const BatchProgress& p) { return p.written + p.failed + p.skipped; }

}  // namespace

double FilesPerSecond(const BatchProgress& progress) {
    const double seconds = progress.elapsed.count();
    const int done = progress.written + progress.failed;
    return seconds > 0.2 && done > 0 ? done / seconds : 0;
}

double SecondsLeft(const BatchProgress& progress) {
    const double rate = FilesPerSecond(progress);
    if (rate <= 0) return -1;
    return (progress.total - Done(progress)) / rate;
}

std::string ProgressLine(const BatchProgress& progress, int columns) {
    const int done = Done(progress);
    std::string counts = " " + std::to_string(done) + "/" + std::to_string(progress.total);
    if (progress.failed > 0) counts += " failed " + std::to_string(progress.failed);
    counts += " in flight " + std::to_string(progress.inFlight);
    const double rate = FilesPerSecond(progress);
    if (rate > 0) counts += " " + Format(rate >= 10 ? "%.0f/s" : "%.1f/s", rate);
    const double left = SecondsLeft(progress);
    counts += left >= 0 ? " left " + Clock(left) : " left -:--";
    // The bar takes what the counts leave, between 10 and 40 cells.
    const int cells = std::clamp(columns - 3 - static_cast<int>(counts.size()), 0, 40);
    std::string line;
    if (cells >= 10) {
        const int filled =
            progress.total > 0
                ? static_cast<int>(static_cast<long long>(cells) * done / progress.total)
                : cells;
        line = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
    }
    line += counts;
    if (columns > 1 && static_cast<int>(line.size()) >= columns) line.resize(columns - 1);
    return line;
}

std::string FileLine(const ReportRow& row) {
    if (row.outcome == "written") {
        return "written " + row.path + " -> " + row.output + " (" + Size(row.bytesOut) + ", " +
               Format("%.2f s", row.seconds) + ")";
    }
    if (row.outcome == "skipped") return "skipped " + row.path + " (its output exists)";
    std::string line = (row.outcome == "not-started" ? "not started " : "failed  ") + row.path;
    if (!row.message.empty()) line += ": " + row.message;
    if (!row.reason.empty()) line += " [" + row.reason + "]";
    if (row.attempts > 1) line += " after " + std::to_string(row.attempts) + " attempts";
    return line;
}

std::string SummaryText(const BatchProgress& progress, const std::map<std::string, int>& reasons,
                        bool interrupted) {
    std::string text = interrupted ? "Stopped: " : "Done: ";
    text += std::to_string(progress.total) + (progress.total == 1 ? " file, " : " files, ") +
            std::to_string(progress.written) + " written, " + std::to_string(progress.failed) +
            " failed";
    if (progress.skipped > 0) text += ", " + std::to_string(progress.skipped) + " skipped";
    const int notStarted = progress.total - Done(progress);
    if (notStarted > 0) text += ", " + std::to_string(notStarted) + " not started";
    text += " in " + Format("%.1f s", progress.elapsed.count());
    const double rate = FilesPerSecond(progress);
    if (rate > 0) text += Format(" (%.0f files/s)", rate);
    text += "\n";
    for (const auto& [reason, count] : reasons) {
        text += "  " + std::to_string(count) + " " + reason + "\n";
    }
    return text;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, Encoding console)
    : out_(out), terminal_(terminal), console_(console) {}

void ProgressDisplay::Write(const std::string& utf8) {
    out_ << (console_ == Encoding::Gbk ? Utf8ToGbk(utf8) : utf8);
}

void ProgressDisplay::ClearBar() {
    if (!barShown_) return;
    out_ << "\r\x1b[K";
    barShown_ = false;
}

void ProgressDisplay::FileDone(const ReportRow& row) {
    if (row.outcome == "failed" || row.outcome == "not-started") {
        ++reasons_[row.message.empty() ? row.reason : row.message + " [" + row.reason + "]"];
    }
    if (terminal_ && row.outcome != "failed") return;
    ClearBar();
    Write(FileLine(row) + "\n");
    if (!terminal_) out_.flush();
}

void ProgressDisplay::Update(const BatchProgress& progress) {
    if (!terminal_) return;
    out_ << "\r" << ProgressLine(progress, TerminalColumns()) << "\x1b[K";
    out_.flush();
    barShown_ = true;
}

void ProgressDisplay::Finish(const BatchProgress& progress, bool interrupted) {
    if (terminal_) {
        Update(progress);
        out_ << "\n";
        barShown_ = false;
    }
    Write(SummaryText(progress, reasons_, interrupted));
    out_.flush();
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
