#include "cli/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

BatchProgress Progress(int total, int written, int failed, int skipped, int inFlight,
                       double seconds) {
    BatchProgress p;
    p.total = total;
    p.written = written;
    p.failed = failed;
    p.skipped = skipped;
    p.inFlight = inFlight;
    p.elapsed = std::chrono::duration<double>(seconds);
    return p;
}

TEST(Progress, TheLineShowsDoneFailedInFlightRateAndTimeLeftWithinTheWidth) {
    struct Case {
        const char* name;
        BatchProgress progress;
        int columns;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"start", Progress(10000, 0, 0, 0, 64, 0), 80,
         "[........................................] 0/10000 in flight 64 left -:--"},
        {"half way", Progress(10000, 4990, 10, 0, 64, 10), 80,
         "[#############..............] 5000/10000 failed 10 in flight 64 500/s left 0:10"},
        {"slow, over an hour left", Progress(5000, 1, 0, 0, 3, 2), 80,
         "[.......................................] 1/5000 in flight 3 0.5/s left 2:46:38"},
        {"skipped count as done, not in the rate", Progress(4, 1, 0, 2, 1, 1), 60,
         "[##################.......] 3/4 in flight 1 1.0/s left 0:01"},
        {"narrow: the bar gives way, the line is cut", Progress(10, 5, 0, 0, 2, 1), 30,
         " 5/10 in flight 2 5.0/s left "},
        {"done", Progress(2, 2, 0, 0, 0, 1), 45, "[##########] 2/2 in flight 0 2.0/s left 0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = ProgressLine(c.progress, c.columns);
        EXPECT_EQ(line, c.expected);
        EXPECT_LT(static_cast<int>(line.size()), c.columns);
    }
}

TEST(Progress, FileLinesAndSummaryNameOutcomeReasonAndCounts) {
    ReportRow written;
    written.path = "in/a.txt";
    written.output = "out/a.txt";
    written.outcome = "written";
    written.bytesOut = 2150;
    written.seconds = 0.314;
    written.attempts = 1;
    EXPECT_EQ(FileLine(written), "written in/a.txt -> out/a.txt (2.1 KB, 0.31 s)");
    ReportRow failed;
    failed.path = "in/b.txt";
    failed.outcome = "failed";
    failed.reason = "broken";
    failed.message = "\xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD";  // 连接中断
    failed.attempts = 4;
    EXPECT_EQ(FileLine(failed),
              "failed  in/b.txt: \xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD [broken] after 4 "
              "attempts");
    ReportRow skipped;
    skipped.path = "c.txt";
    skipped.outcome = "skipped";
    EXPECT_EQ(FileLine(skipped), "skipped c.txt (its output exists)");

    EXPECT_EQ(SummaryText(Progress(10, 7, 2, 0, 0, 2), {{"x [broken]", 2}}, false),
              "Done: 10 files, 7 written, 2 failed, 1 not started in 2.0 s (4 files/s)\n"
              "  2 x [broken]\n");
    EXPECT_EQ(SummaryText(Progress(1, 1, 0, 0, 0, 0.1), {}, true),
              "Stopped: 1 file, 1 written, 0 failed in 0.1 s\n");
}

TEST(Progress, WithoutATerminalEveryFileHasALineAndNoBarIsDrawn) {
    ReportRow written;
    written.path = "a";
    written.output = "o/a";
    written.outcome = "written";
    ReportRow failed;
    failed.path = "b";
    failed.outcome = "failed";
    failed.reason = "no-rewrite";

    std::ostringstream plain;
    ProgressDisplay lines(plain, false, Encoding::Utf8);
    lines.FileDone(written);
    lines.Update(Progress(2, 1, 0, 0, 1, 1));
    lines.FileDone(failed);
    lines.Finish(Progress(2, 1, 1, 0, 0, 1), false);
    EXPECT_EQ(plain.str(),
              "written a -> o/a (0 B, 0.00 s)\nfailed  b [no-rewrite]\n"
              "Done: 2 files, 1 written, 1 failed in 1.0 s (2 files/s)\n  1 no-rewrite\n");

    // On a terminal: the bar is redrawn in place; only failures get a line, above it.
    std::ostringstream screen;
    ProgressDisplay bar(screen, true, Encoding::Utf8);
    bar.FileDone(written);
    bar.Update(Progress(2, 1, 0, 0, 1, 1));
    bar.FileDone(failed);
    bar.Finish(Progress(2, 1, 1, 0, 0, 1), false);
    const std::string shown = screen.str();
    EXPECT_EQ(shown.find("written a"), std::string::npos);
    EXPECT_NE(shown.find("\r\x1b[Kfailed  b [no-rewrite]\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 2/2 failed 1 in flight 0"), std::string::npos) << shown;
    EXPECT_TRUE(
        shown.ends_with("Done: 2 files, 1 written, 1 failed in 1.0 s (2 files/s)\n"
                        "  1 no-rewrite\n"))
        << shown;
}

TEST(Progress, AGbkConsoleGetsGbk) {
    ReportRow failed;
    failed.path = "b";
    failed.outcome = "failed";
    failed.message = "\xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD";  // 连接中断
    std::ostringstream out;
    ProgressDisplay display(out, false, Encoding::Gbk);
    display.FileDone(failed);
    EXPECT_EQ(out.str(), "failed  b: \xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\n");
}

}  // namespace
