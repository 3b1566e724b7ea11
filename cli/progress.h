// What a batch tells people while it runs, on standard error: on a terminal a progress bar
// redrawn in place with a line for each failure, otherwise a line per finished file; a summary
// at the end either way. File names and the service's texts are shown escaped (Shown).
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/report.h"

struct BatchProgress {
    int total = 0;  // inputs of the batch
    int written = 0;
    int failed = 0;
    int skipped = 0;   // --skip-existing
    int inFlight = 0;  // uploads started and not finished, retries waiting included
    std::chrono::duration<double> elapsed{};
    int syncError = 0;  // errno of the sync that makes the outputs durable; 0 when it worked
};

// What the summary counts, from the finished files' rows.
struct BatchTally {
    int total = 0;
    int written = 0;
    int failed = 0;   // stopped ones apart
    int stopped = 0;  // cancelled in flight by a signal
    int skipped = 0;
    int retries = 0;                     // attempts beyond the first, over all files
    std::map<std::string, int> reasons;  // failures by their words and code, escaped
    std::chrono::duration<double> elapsed{};

    int NotStarted() const { return total - written - failed - stopped - skipped; }
    // Counts `row`, a finished file's.
    void Add(const ReportRow& row);
};

// Files finished per second and the time the rest would take at that rate; 0 and -1 while too
// little is known.
double FilesPerSecond(const BatchProgress& progress);
double SecondsLeft(const BatchProgress& progress);

// One line of at most `columns` columns: a bar, done/total, failed, in flight, rate and
// time left, e.g. "[#####.....] 5000/10000 failed 3 in flight 64 812/s left 0:06".
std::string ProgressLine(const BatchProgress& progress, int columns,
                         Language language = Language::English);

// The line of one finished file, without the line break, e.g. "written a.txt -> out/a.txt
// (2.1 KB, 0.31 s)" or "failed  b.txt: 连接中断 [broken] after 4 attempts".
std::string FileLine(const ReportRow& row, Language language = Language::English);

// The closing lines: the counts and the time, then how many failed for each reason.
std::string SummaryText(const BatchTally& tally, bool interrupted,
                        Language language = Language::English);

// Where and how the display writes.
struct DisplayStyle {
    bool terminal = false;  // draw a bar, and lines only for failures
    Encoding encoding = Encoding::Utf8;
    Language language = Language::English;
    Verbosity verbosity = Verbosity::Normal;
    bool color = false;  // failures in red, writes in green
};

// Writes to `err` in the console's encoding (the texts above are UTF-8).
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& err, DisplayStyle style);

    // A file finished: its line (on a terminal only for failures, unless verbose), counted for
    // the summary. Files that a signal stopped get no line of their own.
    void FileDone(const ReportRow& row);
    // A line of its own above the bar (a notice, or a check's message).
    void Note(const std::string& utf8);
    // The first signal arrived, or the service stopped the batch (`note` says which): says that
    // the batch is stopping, once.
    void Stopping(Msg note = Msg::Stopping);
    // Redraws the bar (on a terminal; otherwise nothing).
    void Update(const BatchProgress& progress);
    // Clears the bar and writes the summary of `total` files.
    void Finish(const BatchProgress& progress, bool interrupted);

    const BatchTally& Tally() const { return tally_; }

private:
    void Write(const std::string& utf8);
    void ClearBar();

    std::ostream& err_;
    DisplayStyle style_;
    bool barShown_ = false;
    bool stopping_ = false;
    BatchTally tally_;
};

// Whether colours may be used on standard error: it is a terminal, NO_COLOR is unset or empty,
// and TERM is not "dumb".
bool ColorWanted(bool terminal);

// The width of the terminal on standard error; 80 when it cannot be told.
int TerminalColumns();
