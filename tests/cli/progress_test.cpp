/*
 * Tests the batch progress output. ProgressLine renders one bar line from a BatchProgress
 * snapshot. FileLine and SummaryText render the per-file and end-of-run text, and ProgressDisplay
 * writes them to a stream. Each display is driven in the order FileDone and Update, then Finish,
 * with Stopping first when a signal came. The stream text is compared whole or by substring, on a
 * plain stream, a terminal, in quiet mode, in Chinese and on a GBK console.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds a snapshot from plain numbers so that each case fits on one line; seconds becomes the
// elapsed duration.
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
    // Done counts written, failed and skipped. Half way: 4990 + 10 = 5000 done in 10 s gives
    // 500/s, and the 5000 left take 10 s, shown 0:10. Slow: 1 file in 2 s is 0.5/s, so the 4999
    // left take 9998 s, shown 2:46:38. Skipped: 3/4 are done, but the rate is 1 written in 1 s. At
    // start nothing is done, so there is no rate and the time left is -:--.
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
    // Every expected line except start is one character short of its width, with the bar taking
    // what the text leaves. At start the bar stops at 40 cells. The bar fills by rounding down:
    // 3/4 of 25 cells gives 18. At 30 columns the bar is dropped and the tail is cut, leaving 29
    // characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = ProgressLine(c.progress, c.columns);
        EXPECT_EQ(line, c.expected);
        // Whatever the case, the line must stay strictly narrower than the columns given.
        EXPECT_LT(static_cast<int>(line.size()), c.columns);
    }
}

// Same purpose as Progress, for the end-of-run tally; reasons defaults to none.
BatchTally Tally(int total, int written, int failed, int stopped, int skipped, int retries,
                 double seconds, std::map<std::string, int> reasons = {}) {
    BatchTally t;
    t.total = total;
    t.written = written;
    t.failed = failed;
    t.stopped = stopped;
    t.skipped = skipped;
    t.retries = retries;
    t.elapsed = std::chrono::duration<double>(seconds);
    t.reasons = std::move(reasons);
    return t;
}

TEST(Progress, FileLinesAndSummaryNameOutcomeReasonAndCounts) {
    ReportRow written;
    written.path = "in/a.txt";
    written.output = "out/a.txt";
    written.outcome = "written";
    // 2150 bytes show as 2.1 KB (2150 / 1024 ≈ 2.10), and 0.314 s shows as 0.31 s.
    written.bytesOut = 2150;
    written.seconds = 0.314;
    written.attempts = 1;
    ReportRow failed;
    failed.path = "in/b.txt";
    failed.outcome = "failed";
    failed.reason = "broken";
    failed.message = "\xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD";  // 连接中断
    failed.attempts = 4;
    ReportRow skipped;
    skipped.path = "c.txt";
    skipped.outcome = "skipped";
    // Escape and bell bytes in the path and message must come out as \x text, so a file line
    // cannot drive the terminal.
    ReportRow hostile;
    hostile.path = "\x1b]0;owned\x07.txt";
    hostile.outcome = "failed";
    hostile.reason = "service-reason";
    hostile.message = "\x1b[2J";

    struct Case {
        const char* name;
        ReportRow row;
        Language language;
        std::string line;
    };
    const std::vector<Case> cases{
        {"written", written, Language::English, "written in/a.txt -> out/a.txt (2.1 KB, 0.31 s)"},
        {"written in Chinese", written, Language::Chinese,
         "成功 in/a.txt -> out/a.txt（2.1 KB，0.31 秒）"},
        {"failed", failed, Language::English,
         "failed  in/b.txt: \xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD [broken] after 4 "
         "attempts"},
        {"failed in Chinese", failed, Language::Chinese,
         "失败 in/b.txt: 连接中断 [broken]，共尝试 4 次"},
        {"skipped", skipped, Language::English, "skipped c.txt (its output exists)"},
        {"escaped", hostile, Language::English,
         "failed  \\x1b]0;owned\\x07.txt: \\x1b[2J [service-reason]"},
    };
    // With one attempt the written line shows no count, and a failed row with no attempts set
    // shows no "after".
    for (const Case& c : cases) EXPECT_EQ(FileLine(c.row, c.language), c.line) << c.name;
    // From two attempts on, the count is appended inside the parentheses.
    written.attempts = 2;
    EXPECT_EQ(FileLine(written), "written in/a.txt -> out/a.txt (2.1 KB, 0.31 s, 2 attempts)");

    // Not started is what the total leaves after written, failed, stopped and skipped: 10 - 7 - 2
    // = 1. Zero counts such as retries are left out. Each reasons entry gets its own indented line
    // with its count.
    EXPECT_EQ(SummaryText(Tally(10, 7, 2, 0, 0, 0, 2, {{"x [broken]", 2}}), false),
              "Done: 10 files, 7 written, 2 failed, 1 not started in 2.0 s (4 files/s)\n"
              "  2 x [broken]\n");
    // A stopped run changes the heading, and a total of one gives the singular "file"; 0.1 s shows
    // no rate.
    EXPECT_EQ(SummaryText(Tally(1, 1, 0, 0, 0, 0, 0.1), true),
              "Stopped: 1 file, 1 written, 0 failed in 0.1 s\n");
    // 30 - 10 - 1 - 5 - 2 = 12 not started. Skipped, stopped and retries appear once they are
    // nonzero.
    EXPECT_EQ(SummaryText(Tally(30, 10, 1, 5, 2, 7, 4), true),
              "Stopped: 30 files, 10 written, 1 failed, 2 skipped, 5 stopped, 12 not started, "
              "7 retries in 4.0 s (3 files/s)\n");
    EXPECT_EQ(SummaryText(Tally(30, 10, 1, 5, 2, 7, 4), true, Language::Chinese),
              "已停止：共 30 个文件，成功 10，失败 1，跳过 2，中止 5，未开始 12，重试 7 次，"
              "用时 4.0 秒（每秒 3 个）\n");
}

TEST(Progress, WithoutATerminalEveryFileHasALineAndNoBarIsDrawn) {
    ReportRow written;
    written.path = "a";
    written.output = "o/a";
    written.outcome = "written";
    written.attempts = 3;
    ReportRow failed;
    failed.path = "b";
    failed.outcome = "failed";
    failed.reason = "no-rewrite";
    failed.attempts = 1;

    std::ostringstream plain;
    ProgressDisplay lines(plain, {});
    lines.FileDone(written);
    lines.Update(Progress(2, 1, 0, 0, 1, 1));
    lines.FileDone(failed);
    lines.Finish(Progress(2, 1, 1, 0, 0, 1), false);
    // Without a terminal every file gets a line and Update writes nothing. Retries are summed as
    // attempts beyond the first: (3 - 1) + (1 - 1) = 2. The failed row's reason is tallied under
    // the summary.
    EXPECT_EQ(plain.str(),
              "written a -> o/a (0 B, 0.00 s, 3 attempts)\nfailed  b [no-rewrite]\n"
              "Done: 2 files, 1 written, 1 failed, 2 retries in 1.0 s (2 files/s)\n"
              "  1 no-rewrite\n");

    // On a terminal: the bar is redrawn in place; only failures get a line, above it.
    std::ostringstream screen;
    // A terminal: the written row prints nothing. The failure line starts with CR and ESC[K to
    // wipe the bar it replaces, and its outcome is wrapped in colour codes.
    ProgressDisplay bar(screen, {true, Encoding::Utf8, Language::English, Verbosity::Normal, true});
    bar.FileDone(written);
    bar.Update(Progress(2, 1, 0, 0, 1, 1));
    bar.FileDone(failed);
    bar.Finish(Progress(2, 1, 1, 0, 0, 1), false);
    const std::string shown = screen.str();
    EXPECT_EQ(shown.find("written a"), std::string::npos);
    EXPECT_NE(shown.find("\r\x1b[K\x1b[31mfailed\x1b[0m  b [no-rewrite]\n"), std::string::npos)
        << shown;
    // Finish redraws the bar with the last snapshot's counts before writing the summary.
    EXPECT_NE(shown.find("] 2/2 failed 1 in flight 0"), std::string::npos) << shown;
    EXPECT_TRUE(
        shown.ends_with("Done: 2 files, 1 written, 1 failed, 2 retries in 1.0 s (2 "
                        "files/s)\n  1 no-rewrite\n"))
        << shown;

    // Quiet: the summary alone.
    std::ostringstream quiet;
    ProgressDisplay summary(quiet, {true, Encoding::Utf8, Language::English, Verbosity::Quiet});
    // Quiet mode prints no file line, yet the failure's reason still reaches the summary; 2 - 0 -
    // 1 = 1 not started.
    summary.FileDone(failed);
    summary.Update(Progress(2, 1, 0, 0, 1, 1));
    summary.Finish(Progress(2, 0, 1, 0, 0, 1), false);
    EXPECT_EQ(quiet.str(),
              "Done: 2 files, 0 written, 1 failed, 1 not started in 1.0 s (1 "
              "files/s)\n  1 no-rewrite\n");
}

TEST(Progress, FilesThatASignalStoppedAreCountedNotListed) {
    ReportRow stopped;
    stopped.path = "x";
    stopped.outcome = "failed";
    stopped.reason = "stopped";
    stopped.message = "\xE5\xB7\xB2\xE5\x81\x9C\xE6\xAD\xA2";  // 已停止
    stopped.attempts = 1;
    std::ostringstream out;
    ProgressDisplay display(out, {});
    // Stopping prints its notice once. Rows whose reason is "stopped" are counted as stopped, not
    // failed, and get no line. So although the snapshot says 64 failed, the summary shows 0
    // failed, 64 stopped and 100 - 64 = 36 not started, with no reasons line.
    display.Stopping();
    for (int i = 0; i < 64; ++i) display.FileDone(stopped);
    display.Finish(Progress(100, 0, 64, 0, 0, 1), true);
    EXPECT_EQ(out.str(),
              "stopping: no more uploads start, those in flight are cancelled (once more to end "
              "at once)\n"
              "Stopped: 100 files, 0 written, 0 failed, 64 stopped, 36 not started in 1.0 s\n");
}

TEST(Progress, AGbkConsoleGetsGbk) {
    ReportRow failed;
    failed.path = "b";
    failed.outcome = "failed";
    failed.message = "\xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD";  // 连接中断
    std::ostringstream out;
    ProgressDisplay display(out, {false, Encoding::Gbk});
    display.FileDone(failed);
    // The message is re-encoded for the GBK console, while the ASCII words and path pass
    // unchanged.
    EXPECT_EQ(out.str(), "failed  b: \xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\n");
    // 4 written plus 1 failed make 5 done in 1 s, which is 5.0 per second, and the 5 left take 1
    // s.
    EXPECT_EQ(ProgressLine(Progress(10, 4, 1, 0, 2, 1), 60, Language::Chinese),
              "[#########..........] 5/10 失败 1 进行中 2 5.0/秒 剩余 0:01");
}

}  // namespace
