// What a batch shows while it runs: on a terminal a progress bar redrawn in place, otherwise
// one line per finished file; a summary at the end either way.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "cli/options.h"
#include "cli/report.h"

struct BatchProgress {
    int total = 0;  // inputs of the batch
    int written = 0;
    int failed = 0;
    int skipped = 0;   // --skip-existing
    int inFlight = 0;  // uploads started and not finished, retries waiting included
    std::chrono::duration<double> elapsed{};
};

// Files finished per second and the time the rest would take at that rate; 0 and -1 while too
// little is known.
double FilesPerSecond(const BatchProgress& progress);
double SecondsLeft(const BatchProgress& progress);

// One line of at most `columns` characters: a bar, done/total, failed, in flight, rate and
// time left, e.g. "[#####.....] 5000/10000 failed 3 in flight 64 812/s left 0:06".
std::string ProgressLine(const BatchProgress& progress, int columns);

// The line of one finished file, without the line break, e.g. "written a.txt -> out/a.txt
// (2.1 KB, 0.31 s)" or "failed  b.txt: 连接中断 [broken] after 4 attempts".
std::string FileLine(const ReportRow& row);

// The closing lines: the counts and the time, then how many failed for each reason.
std::string SummaryText(const BatchProgress& progress, const std::map<std::string, int>& reasons,
                        bool interrupted);

// Writes to `out` (a terminal when `terminal`) in the console's encoding: the texts above are
// UTF-8 and are converted when the console reads GBK.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, bool terminal, Encoding console);

    // A file finished: its line, and on a terminal only for failures, above the bar.
    void FileDone(const ReportRow& row);
    // Redraws the bar (on a terminal; otherwise nothing).
    void Update(const BatchProgress& progress);
    // Clears the bar and writes the summary.
    void Finish(const BatchProgress& progress, bool interrupted);

private:
    void Write(const std::string& utf8);
    void ClearBar();

    std::ostream& out_;
    bool terminal_;
    Encoding console_;
    bool barShown_ = false;
    std::map<std::string, int> reasons_;
};

// The width of the terminal on standard output; 80 when it cannot be told.
int TerminalColumns();
