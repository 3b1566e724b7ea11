/*
 * Tests report writing and reading. CsvReport and JsonReport render whole reports, and CsvLine and
 * JsonObjectLine render single rows. ReportJournal writes rows to a path, or to a stream for "-",
 * in the order Open, Add, Close. ReadReport parses any format back into entries and can fill in a
 * ReportDamage. The tests cover exact bytes, round trips through every format (names that are not
 * UTF-8 included), refusal of missing folders and symbolic links, and what a journal killed before
 * Close leaves readable.
 */
#include "cli/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace {

using cli_test::ReadFile;
using cli_test::TempFolder;
using cli_test::WriteFile;
namespace fs = std::filesystem;

// Two rows: a plain written one, and a failed one whose path and destination hold a comma, quotes
// and a line break, so they need CSV quoting and JSON escaping.
std::vector<ReportRow> SampleRows() {
    ReportRow written;
    written.path = "in/a.txt";
    written.output = "out/a.txt";
    written.destination = "out/a.txt";
    written.outcome = "written";
    written.bytesIn = 120;
    written.bytesOut = 98;
    written.seconds = 0.0314;
    written.attempts = 1;
    ReportRow failed;
    failed.path = "in/odd, \"name\"\n.txt";
    failed.destination = "out/odd, \"name\"\n.txt";
    failed.outcome = "failed";
    failed.reason = "service-reason";
    failed.message =
        "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9A"
        "x\\y";  // 服务器拒绝：x\y
    failed.bytesIn = 7;
    failed.seconds = 2;
    failed.attempts = 4;
    return {written, failed};
}

TEST(Report, CsvHasAHeaderAndQuotesOnlyFieldsThatNeedIt) {
    // Rows end in CR LF. Only the second row's path and destination are quoted, with their inner
    // quotes doubled; its message, backslash and all, stays bare. Seconds take three decimals
    // (0.0314 gives 0.031, 2 gives 2.000), and an unset bytesOut shows as 0.
    EXPECT_EQ(CsvReport(SampleRows()),
              "path,outcome,reason,message,bytes_in,bytes_out,seconds,attempts,output,"
              "destination\r\n"
              "in/a.txt,written,,,120,98,0.031,1,out/a.txt,out/a.txt\r\n"
              "\"in/odd, \"\"name\"\"\n.txt\",failed,service-reason,"
              "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9Ax\\y,"
              "7,0,2.000,4,,\"out/odd, \"\"name\"\"\n.txt\"\r\n");
    // With no rows, the header line alone remains.
    EXPECT_EQ(CsvReport({}),
              "path,outcome,reason,message,bytes_in,bytes_out,seconds,attempts,output,"
              "destination\r\n");
}

TEST(Report, CellsThatASpreadsheetWouldTakeForAFormulaBeginWithAnApostrophe) {
    struct Case {
        std::string field;
        std::string cell;
    };
    // A leading =, +, -, @, tab or CR earns an apostrophe. A leading apostrophe gets a second one,
    // so stripping one still leaves the user's own. Quoting is applied after the prefix, so the
    // HYPERLINK and CR cases are both prefixed and quoted. An = further in, as in a=b, and the
    // empty field stay as they are.
    const std::vector<Case> cases{
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-rf.txt", "'-rf.txt"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"'quoted", "''quoted"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvField(c.field), c.cell) << c.field;
}

TEST(Report, JsonIsAnArrayOfOneObjectPerRowWithEveryStringEscaped) {
    std::vector<ReportRow> rows = SampleRows();
    // The literal is split so that the hex escape \xAF stops before the x; nine bytes in all.
    rows[0].path = std::string(
        "bad\xFF\xC0\xAF"
        "x\x01\t",
        9);  // not UTF-8, and control bytes
    EXPECT_EQ(JsonReport(rows),
              "[\n"
              "  {\"path\":\"bad\\ufffd\\ufffd\\ufffdx\\u0001\\t\","
              "\"path_bytes\":\"bad\\\\xff\\\\xc0\\\\xafx\\\\x01\\\\x09\",\"outcome\":\"written\","
              "\"reason\":\"\",\"message\":\"\",\"bytes_in\":120,\"bytes_out\":98,"
              "\"seconds\":0.031,\"attempts\":1,\"output\":\"out/a.txt\","
              "\"destination\":\"out/a.txt\"},\n"
              "  {\"path\":\"in/odd, \\\"name\\\"\\n.txt\",\"outcome\":\"failed\","
              "\"reason\":\"service-reason\",\"message\":"
              "\"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9Ax\\\\y\","
              "\"bytes_in\":7,\"bytes_out\":0,\"seconds\":2.000,\"attempts\":4,\"output\":\"\","
              "\"destination\":\"out/odd, \\\"name\\\"\\n.txt\"}\n"
              "]\n");
    // No rows give an empty array and a newline.
    EXPECT_EQ(JsonReport({}), "[]\n");
}

TEST(Report, TheJournalAddsRowsAsTheyComeAndReadsBackInEveryFormat) {
    TempFolder temp;
    std::vector<ReportRow> rows = SampleRows();
    rows[1].path = "-starts with a dash, \"quoted\".txt";
    ReportRow notStarted;
    notStarted.path = "\xE6\x96\x87\xE7\xAB\xA0 \xF0\x9F\x98\x80.txt";  // 文章 and an emoji
    notStarted.outcome = "not-started";
    notStarted.destination = "out/x.txt";
    rows.push_back(notStarted);

    struct Case {
        std::string name;
        std::string prefix;  // what the file holds before the first row is added
    };
    // CSV and TXT files, whatever the case of the extension, hold a byte-order mark and the header
    // right after Open. JSON Lines start empty. The .json document is checked only after Close.
    const std::vector<Case> cases{
        {"r.csv", std::string(kUtf8Bom) + CsvHeader()},
        {"R.TXT", std::string(kUtf8Bom) + CsvHeader()},
        {"r.jsonl", ""},
        {"r.json", ""},
    };
    std::ostringstream unused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp / c.name;
        // The earlier content must be gone after Open, which the prefix check below proves.
        WriteFile(path, "an earlier report that a new run replaces");
        ReportJournal journal(path, unused);
        ASSERT_EQ(journal.Open(), 0);
        // The .json file is a single array finished at Close, so its content mid-run is not
        // compared.
        const bool document = c.name == "r.json";
        if (!document) {
            EXPECT_EQ(ReadFile(path), c.prefix);
        }
        journal.Add(rows[0]);
        // Each row is in the file as soon as it is added: a signal or a crash keeps it.
        if (!document) {
            // For JSON Lines a row is one object and a newline; for CSV it is the row after the
            // prefix.
            EXPECT_EQ(ReadFile(path), c.prefix.empty() ? JsonObjectLine(rows[0]) + "\n"
                                                       : c.prefix + CsvLine(rows[0]));
        }
        journal.Add(rows[1]);
        journal.Add(rows[2]);
        ASSERT_EQ(journal.Close(), 0);
        if (document) {
            EXPECT_EQ(ReadFile(path), JsonReport(rows));
        }

        std::vector<ReportEntry> entries;
        // Whatever the format, the path, outcome and destination of each row must read back in
        // order.
        ASSERT_EQ(ReadReport(path, entries), 0);
        ASSERT_EQ(entries.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(entries[i].path, rows[i].path);
            EXPECT_EQ(entries[i].outcome, rows[i].outcome);
            EXPECT_EQ(entries[i].destination, rows[i].destination);
        }
    }
    // No hidden name is left in the folder, so any working file the journal used is gone after
    // Close.
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());

    // "-" writes CSV to the stream, without a byte-order mark.
    std::ostringstream out;
    // "-" sends the journal to the given stream instead of a file.
    ReportJournal stream("-", out);
    ASSERT_EQ(stream.Open(), 0);
    stream.Add(rows[0]);
    ASSERT_EQ(stream.Close(), 0);
    EXPECT_EQ(out.str(), CsvHeader() + CsvLine(rows[0]));

    // An older report without the destination column, and what is no report.
    WriteFile(temp / "old.csv",
              "path,outcome,reason\r\na.txt,failed,broken\r\n\"b,1.txt\",written,\r\n");
    // A missing destination column reads as empty, and a quoted path with a comma comes back
    // whole.
    std::vector<ReportEntry> entries;
    ASSERT_EQ(ReadReport(temp / "old.csv", entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, "b,1.txt");
    EXPECT_EQ(entries[0].destination, "");
    // A foreign header, an empty file, a cut JSON object and a numeric outcome each give EINVAL; a
    // missing file gives ENOENT.
    for (const char* bad : {"name,size\r\na,1\r\n", "", "{\"path\":\"a\"", "[{\"outcome\":1}]"}) {
        WriteFile(temp / "bad.csv", bad);
        EXPECT_EQ(ReadReport(temp / "bad.csv", entries), EINVAL) << bad;
    }
    EXPECT_EQ(ReadReport(temp / "none.csv", entries), ENOENT);
}

TEST(Report, NamesThatAreNotUtf8ComeBackByteForByteFromEveryFormat) {
    TempFolder temp;
    ReportRow invalid;
    // 0xFF and 0xFE can appear in no UTF-8 text, so this name can survive only through the
    // byte-exact form.
    invalid.path = "in/\xFF\xFE.txt";
    invalid.destination = "out/\xFF\xFE/\xFF\xFE.txt";
    invalid.outcome = "failed";
    ReportRow gbk;  // 文章, a character whose second byte is a backslash, then "\x41"
    gbk.path = "in/\xCE\xC4\xD5\xC2\x95\x5C\\x41.txt";
    gbk.output = "out/\xCE\xC4\xD5\xC2.txt";
    gbk.destination = "out/\xCE\xC4\xD5\xC2.txt";
    gbk.outcome = "not-started";
    ReportRow utf8;
    utf8.path = "in/\xE6\x96\x87\\x41.txt";  // 文\x41
    utf8.outcome = "written";
    const std::vector<ReportRow> rows{invalid, gbk, utf8};

    std::ostringstream unused;
    // Each format writes all three rows and must return the same path and destination bytes.
    for (const char* name : {"r.csv", "r.jsonl", "r.json"}) {
        SCOPED_TRACE(name);
        ReportJournal journal(temp / name, unused);
        ASSERT_EQ(journal.Open(), 0);
        for (const ReportRow& row : rows) journal.Add(row);
        ASSERT_EQ(journal.Close(), 0);
        std::vector<ReportEntry> entries;
        ASSERT_EQ(ReadReport(temp / name, entries), 0);
        ASSERT_EQ(entries.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(entries[i].path, rows[i].path);
            EXPECT_EQ(entries[i].destination, rows[i].destination);
        }
    }
    // A UTF-8 name is written as it is, with no second member.
    EXPECT_EQ(JsonObjectLine(utf8).find("_bytes"), std::string::npos);
    // In path_bytes each backslash of the name is doubled. The GBK byte 0x5C and the literal
    // backslash before x41 become four backslashes in the decoded value, so the name's own "\x41"
    // is never read back as the byte 0x41.
    EXPECT_NE(JsonObjectLine(gbk).find("\"path_bytes\":\"in/\\\\xce\\\\xc4\\\\xd5\\\\xc2"
                                       "\\\\x95\\\\\\\\\\\\\\\\x41.txt\""),
              std::string::npos)
        << JsonObjectLine(gbk);
    // Bytes that no writer makes are no report.
    WriteFile(temp / "bad.jsonl",
              "{\"path\":\"a\",\"path_bytes\":\"\\\\xZZ\",\"outcome\":\"failed\"}\n");
    std::vector<ReportEntry> entries;
    EXPECT_EQ(ReadReport(temp / "bad.jsonl", entries), EINVAL);
}

TEST(Report, AReportThatCannotBeWrittenSaysWhy) {
    TempFolder temp;
    std::ostringstream unused;
    for (const char* name : {"no/such/folder/r.csv", "no/such/folder/r.json"}) {
        ReportJournal journal(temp / name, unused);
        // A folder that does not exist makes Open fail with ENOENT, for CSV and JSON alike.
        EXPECT_EQ(journal.Open(), ENOENT) << name;
    }
    // A symbolic link is refused, whether it leads to a file or nowhere: the file it leads to
    // is neither emptied nor made.
    WriteFile(temp / "precious.txt", "kept");
    for (const char* name : {"r.csv", "r.jsonl", "r.json"}) {
        for (const char* target : {"precious.txt", "made.txt"}) {
            SCOPED_TRACE(std::string(name) + " -> " + target);
            const std::string link = temp / name;
            // The previous round's link is removed, so the new one points at this round's target.
            fs::remove(link);
            fs::create_symlink(temp / target, link);
            ReportJournal journal(link, unused);
            // ELOOP whether the link's target exists or dangles; the checks below show that
            // neither target was touched.
            EXPECT_EQ(journal.Open(), ELOOP);
        }
    }
    EXPECT_EQ(ReadFile(temp / "precious.txt"), "kept");
    EXPECT_FALSE(fs::exists(temp / "made.txt"));
    // WriteReport writes a whole report at once: the byte-order mark, then exactly CsvReport's
    // text.
    EXPECT_EQ(WriteReport(temp / "r.csv", SampleRows()), 0);
    EXPECT_EQ(ReadFile(temp / "r.csv"), kUtf8Bom + CsvReport(SampleRows()));
}

// The journal names every file of the run before any is sent: cut short by a kill, it still
// tells which files never got their row, and a row whose write was cut is left out. Closed,
// it is the plain report, one row per file.
TEST(Report, AJournalCutShortNamesTheFilesWithoutARowAndIgnoresAHalfWrittenOne) {
    TempFolder temp;
    std::vector<ReportRow> pending;
    // Four files, one with quotes and a comma in its name; each pending row has only a path and a
    // destination.
    for (const char* name : {"a.txt", "b \"q\", c.txt", "c.txt", "d.txt"}) {
        ReportRow row;
        row.path = std::string("in/") + name;
        row.destination = std::string("out/") + name;
        pending.push_back(row);
    }
    // Only the second and fourth files finish, one written and one failed, so the first and third
    // stay pending.
    std::vector<ReportRow> finished{pending[1], pending[3]};
    finished[0].outcome = "written";
    finished[0].output = finished[0].destination;
    finished[1].outcome = "failed";
    finished[1].reason = "timed-out";

    struct Case {
        std::string name;
        std::string torn;  // the start of a row whose write never ended
        // Outcomes read back, in the order of `pending`, after a kill.
        std::vector<std::string> afterKill;
    };
    const std::vector<Case> cases{
        {"r.csv", "in/e.txt,wri", {"not-started", "written", "not-started", "failed"}},
        {"r.jsonl",
         "{\"path\":\"in/e.txt\",\"outc",
         {"not-started", "written", "not-started", "failed"}},
        // Written whole at the end only: until then every file is pending.
        {"r.json", "", {"not-started", "not-started", "not-started", "not-started"}},
    };
    std::ostringstream unused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp / c.name;
        WriteFile(path, "[]");  // an earlier run's report, which must not survive a kill
        {
            ReportJournal journal(path, unused);
            // Open(pending) lists every file before any Add. Leaving the block destroys the
            // journal without Close, standing in for a kill.
            ASSERT_EQ(journal.Open(pending), 0);
            for (const ReportRow& row : finished) journal.Add(row);
            // Killed here: no Close.
        }
        // Appends part of a row with no line end, as if a write had been cut mid-row.
        if (!c.torn.empty()) WriteFile(path, ReadFile(path) + c.torn);
        std::vector<ReportEntry> entries;
        ReportDamage damage;
        // ReadReport lays each finished row over its pending one, in the order of pending. Files
        // with only a pending row read as not-started and are counted in damage.unfinished: 2 for
        // CSV and JSON Lines, 4 for the JSON document. A torn tail is dropped and flagged.
        ASSERT_EQ(ReadReport(path, entries, &damage), 0);
        ASSERT_EQ(entries.size(), pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            EXPECT_EQ(entries[i].path, pending[i].path);
            EXPECT_EQ(entries[i].destination, pending[i].destination);
            EXPECT_EQ(entries[i].outcome, c.afterKill[i]) << pending[i].path;
        }
        EXPECT_EQ(damage.unfinished, static_cast<std::size_t>(std::count(
                                         c.afterKill.begin(), c.afterKill.end(), "not-started")));
        EXPECT_EQ(damage.tornLastRow, !c.torn.empty());

        // A run that ends leaves the plain report: one row per file, nothing pending.
        ReportJournal journal(path, unused);
        // A second journal on the same path starts over. The two pending files are added this time
        // as not-started and skipped, so every file has its own row.
        ASSERT_EQ(journal.Open(pending), 0);
        std::vector<ReportRow> all = finished;
        all.push_back(pending[0]);
        all.back().outcome = "not-started";
        all.push_back(pending[2]);
        all.back().outcome = "skipped";
        for (const ReportRow& row : all) journal.Add(row);
        ASSERT_EQ(journal.Close(), 0);
        // After Close the CSV equals a plain report of the added rows in Add order, with no
        // pending rows left.
        if (c.name == "r.csv") {
            EXPECT_EQ(ReadFile(path), kUtf8Bom + CsvReport(all));
        }
        if (c.name == "r.json") {
            EXPECT_EQ(ReadFile(path), JsonReport(all));
        }
        ASSERT_EQ(ReadReport(path, entries, &damage), 0);
        EXPECT_EQ(entries.size(), all.size());
        EXPECT_EQ(damage.unfinished, 0u);
        EXPECT_FALSE(damage.tornLastRow);
    }
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());

    // On standard output the pending rows come first, then each file's own.
    std::ostringstream out;
    ReportJournal stream("-", out);
    // On the stream the pending row stays, printed with kPendingOutcome, and the finished row
    // follows it as a separate line.
    ASSERT_EQ(stream.Open({pending[0]}), 0);
    stream.Add(finished[0]);
    ASSERT_EQ(stream.Close(), 0);
    ReportRow shown = pending[0];
    shown.outcome = kPendingOutcome;
    EXPECT_EQ(out.str(), CsvHeader() + CsvLine(shown) + CsvLine(finished[0]));
}

}  // namespace
