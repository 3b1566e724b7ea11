#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Parsed {
    CommandLine command;
    std::string out;
    std::string err;
};

Parsed Parse(const std::vector<std::string>& arguments, Encoding locale = Encoding::Utf8) {
    std::ostringstream out, err;
    Parsed parsed{ParseCommandLine(arguments, locale, out, err), "", ""};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(Options, UsageErrorsGiveStatusTwoAOneLineMessageAndTheUsage) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"batch", "a.txt"},       // no --out
        {"batch", "--out", "o"},  // no input
        {"batch", "a.txt", "--out", "o", "--bogus"},
        {"batch", "a.txt", "--out", "o", "--jobs", "0"},
        {"batch", "a.txt", "--out", "o", "--jobs", "many"},
        {"batch", "a.txt", "--out", "o", "--retries", "-1"},
        {"batch", "a.txt", "--out", "o", "--timeout", "-5"},
        {"batch", "a.txt", "--out", "o", "--encoding", "latin1"},
        {"batch", "a.txt", "--out", "o", "--report", "run.txt"},
        {"batch", "a.txt", "--out"},
        {"rewrite", "--passes", "0"},
        {"rewrite", "--passes", "2abc"},
        {"rewrite", "a.txt", "b.txt"},
    };
    for (const auto& arguments : cases) {
        std::string name;
        for (const auto& a : arguments) name += a + " ";
        SCOPED_TRACE(name);
        const Parsed parsed = Parse(arguments);
        EXPECT_EQ(parsed.command.kind, CommandLine::Kind::Done);
        EXPECT_EQ(parsed.command.exitStatus, kUsageError);
        EXPECT_TRUE(parsed.out.empty());
        ASSERT_TRUE(parsed.err.starts_with("chengyi-cli: ")) << parsed.err;
        // The message is one line; the usage of both commands follows it.
        const std::string rest = parsed.err.substr(parsed.err.find('\n') + 1);
        EXPECT_TRUE(rest.starts_with("Usage: chengyi-cli rewrite")) << parsed.err;
        EXPECT_NE(rest.find("chengyi-cli batch FILE|DIR... --out DIR"), std::string::npos);
    }
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const Parsed help = Parse({"--help"});
    EXPECT_EQ(help.command.kind, CommandLine::Kind::Done);
    EXPECT_EQ(help.command.exitStatus, 0);
    EXPECT_TRUE(help.err.empty());
    // The program's help lists both commands with their options, for the man page too.
    for (const char* part :
         {"Usage:", "rewrite", "batch", "--passes", "--check-data", "--jobs", "--retries",
          "--skip-existing", "--in-place", "--report", "--service", "Exit status:", "130"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const Parsed batchHelp = Parse({"batch", "--help"});
    EXPECT_EQ(batchHelp.command.exitStatus, 0);
    EXPECT_NE(batchHelp.out.find("--skip-existing"), std::string::npos);

    const Parsed version = Parse({"--version"});
    EXPECT_EQ(version.command.kind, CommandLine::Kind::Done);
    EXPECT_EQ(version.command.exitStatus, 0);
    EXPECT_EQ(version.out, std::string("chengyi-cli ") + kCliVersion + "\n");
}

TEST(Options, BatchTakesItsValuesAndDefaults) {
    const Parsed defaults = Parse({"batch", "a.txt", "dir", "--out", "o"});
    ASSERT_EQ(defaults.command.kind, CommandLine::Kind::Batch) << defaults.err;
    const BatchOptions& d = defaults.command.batch;
    EXPECT_EQ(d.inputs, (std::vector<std::string>{"a.txt", "dir"}));
    EXPECT_EQ(d.out, "o");
    EXPECT_EQ(d.jobs, 64);
    EXPECT_EQ(d.retries, 3);
    EXPECT_DOUBLE_EQ(d.timeout, 120);
    EXPECT_FALSE(d.skipExisting || d.inPlace || d.recursive);
    EXPECT_EQ(d.encoding, Encoding::Gbk);
    EXPECT_EQ(d.service, ServiceUrl);
    EXPECT_TRUE(d.report.empty());

    const Parsed all = Parse({"batch", "--out=o", "x", "--jobs", "8", "--retries", "0", "--timeout",
                              "2.5", "--skip-existing", "--in-place", "-r", "--encoding", "UTF-8",
                              "--report", "r.JSON", "--service", "http://127.0.0.1:1/api.php"});
    ASSERT_EQ(all.command.kind, CommandLine::Kind::Batch) << all.err;
    const BatchOptions& b = all.command.batch;
    EXPECT_EQ(b.inputs, std::vector<std::string>{"x"});
    EXPECT_EQ(b.jobs, 8);
    EXPECT_EQ(b.retries, 0);
    EXPECT_DOUBLE_EQ(b.timeout, 2.5);
    EXPECT_TRUE(b.skipExisting && b.inPlace && b.recursive);
    EXPECT_EQ(b.encoding, Encoding::Utf8);
    EXPECT_EQ(b.report, "r.JSON");
    EXPECT_EQ(b.service, "http://127.0.0.1:1/api.php");
}

TEST(Options, RewriteReadsStandardInputByDefaultInTheLocalesEncoding) {
    const Parsed defaults = Parse({"rewrite"}, Encoding::Gbk);
    ASSERT_EQ(defaults.command.kind, CommandLine::Kind::Rewrite) << defaults.err;
    EXPECT_EQ(defaults.command.rewrite.input, "-");
    EXPECT_EQ(defaults.command.rewrite.passes, 1);
    EXPECT_EQ(defaults.command.rewrite.encoding, Encoding::Gbk);
    EXPECT_EQ(defaults.command.rewrite.service, ServiceUrl);

    const Parsed given = Parse({"rewrite", "a.txt", "--passes", "3", "--output", "o.txt",
                                "--check-data", "c.txt", "--encoding", "utf-8"},
                               Encoding::Gbk);
    ASSERT_EQ(given.command.kind, CommandLine::Kind::Rewrite) << given.err;
    const RewriteOptions& r = given.command.rewrite;
    EXPECT_EQ(r.input, "a.txt");
    EXPECT_EQ(r.passes, 3);
    EXPECT_EQ(r.output, "o.txt");
    EXPECT_EQ(r.checkData, "c.txt");
    EXPECT_EQ(r.encoding, Encoding::Utf8);
}

}  // namespace
