/*
 * Runs ParseCommandLine on argument lists with string streams in place of standard output and
 * error, then checks which command it chose, its exit status, what it printed and the option
 * values it filled in. Usage errors, help and version all end as Kind::Done. A successful parse
 * yields Kind::Batch or Kind::Rewrite with a BatchOptions or RewriteOptions. A separate test
 * checks IsServiceUrl on its own.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One parse result, together with the text the parser wrote to each of the two streams.
struct Parsed {
    CommandLine command;
    std::string out;
    std::string err;
};

// The streams are read only after ParseCommandLine has returned, so each string holds all that the
// call wrote. English is used unless a case asks for Chinese.
Parsed Parse(const std::vector<std::string>& arguments, Language language = Language::English) {
    std::ostringstream out, err;
    Parsed parsed{ParseCommandLine(arguments, language, out, err), "", ""};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Every bad command line must end as Done with kUsageError and nothing on standard output. The
// first error line names the fault, and the usage follows. Note the edge cases: "--passes 3" with
// no command still reports the missing command, and "2abc" is refused as a whole rather than read
// as 2. "nan" is outside the seconds range, and an empty --output value counts as missing. "-1"
// and "-5" are taken as values and reported against their ranges, not as unknown options.
TEST(Options, UsageErrorsNameTheOptionAndTheValueAndEndWithTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the first line, after "chengyi-cli: "
        // English unless the case names Chinese; the two Chinese cases check the translated
        // message and the translated usage.
        Language language = Language::English;
    };
    const std::vector<Case> cases{
        {{}, "a command is needed: rewrite or batch"},
        {{"--passes", "3"}, "a command is needed: rewrite or batch"},
        {{"frobnicate"}, "unknown command frobnicate: the commands are rewrite and batch"},
        {{"batch", "a.txt"}, "batch needs --out DIR, the folder for the outputs"},
        {{"batch", "--out", "o"},
         "batch needs files or folders to upload, or --retry-failed REPORT"},
        {{"batch", "a.txt", "--out", "o", "--bogus"}, "unknown option --bogus"},
        {{"batch", "a.txt", "--out", "o", "-x"}, "unknown option -x"},
        {{"batch", "a.txt", "--out", "o", "--jobs", "0"},
         "--jobs needs a whole number from 1 to 4096, got 0"},
        {{"batch", "a.txt", "--out", "o", "--jobs", "many"},
         "--jobs needs a whole number from 1 to 4096, got many"},
        {{"batch", "a.txt", "--out", "o", "--retries", "-1"},
         "--retries needs a whole number from 0 to 100, got -1"},
        {{"batch", "a.txt", "--out", "o", "--timeout", "-5"},
         "--timeout needs a number of seconds from 0 to 86400, got -5"},
        {{"batch", "a.txt", "--out", "o", "--timeout", "nan"},
         "--timeout needs a number of seconds from 0 to 86400, got nan"},
        {{"batch", "a.txt", "--out", "o", "--encoding", "latin1"},
         "--encoding needs gbk or utf-8, got latin1"},
        {{"batch", "a.txt", "--out"}, "--out needs a value"},
        {{"batch", "a.txt", "--out", "o", "--skip-existing=yes"},
         "--skip-existing takes no value, got yes"},
        {{"rewrite", "--retry-uncertain=yes"}, "--retry-uncertain takes no value, got yes"},
        {{"batch", "--retry-failed", "r.csv", "a.txt"},
         "--retry-failed takes its files from the report: name no files or folders with it, "
         "got a.txt"},
        {{"rewrite", "--passes", "0"}, "--passes needs a whole number from 1 to 1000, got 0"},
        {{"rewrite", "--passes", "2abc"}, "--passes needs a whole number from 1 to 1000, got 2abc"},
        {{"rewrite", "--passes", "abc"},
         "--passes 需要 1 到 1000 的整数，收到 abc",
         Language::Chinese},
        {{"rewrite", "a.txt", "b.txt"}, "rewrite takes one article, got a.txt and b.txt"},
        {{"rewrite", "--jobs", "3"}, "--jobs is not an option of rewrite"},
        {{"rewrite", "--output", ""}, "--output needs a value"},
        {{"rewrite", "--service", "notaurl"},
         "--service needs an http:// or https:// URL, got notaurl"},
        {{"batch", "a", "--out", "o", "--service", "ftp://host/api.php"},
         "--service 需要 http:// 或 https:// 开头的网址，收到 ftp://host/api.php",
         Language::Chinese},
        // What the user typed is shown, never run by the terminal.
        {{"rewrite", "--passes", "\x1b]0;owned\x07"},
         "--passes needs a whole number from 1 to 1000, got \\x1b]0;owned\\x07"},
    };
    for (const Case& c : cases) {
        std::string name;
        // The arguments joined with spaces, so a failing case shows which command line it was.
        for (const auto& a : c.arguments) name += a + " ";
        SCOPED_TRACE(name);
        const Parsed parsed = Parse(c.arguments, c.language);
        EXPECT_EQ(parsed.command.kind, CommandLine::Kind::Done);
        EXPECT_EQ(parsed.command.exitStatus, kUsageError);
        EXPECT_TRUE(parsed.out.empty());
        // If the error has no newline, find gives npos, substr(0, npos) is the whole text, and
        // lineEnd + 1 wraps to 0. The checks below then run on the whole text instead of failing
        // on an out-of-range substr.
        const std::size_t lineEnd = parsed.err.find('\n');
        EXPECT_EQ(parsed.err.substr(0, lineEnd), "chengyi-cli: " + c.message);
        // The usage follows, without doubled dots, and where to find more.
        const std::string rest = parsed.err.substr(lineEnd + 1);
        // The usage shows the rewrite line first and the batch line somewhere after it, each in
        // the case's language.
        EXPECT_TRUE(rest.starts_with(c.language == Language::Chinese
                                         ? "用法: chengyi-cli rewrite"
                                         : "Usage: chengyi-cli rewrite"))
            << parsed.err;
        EXPECT_NE(rest.find(c.language == Language::Chinese
                                ? "chengyi-cli batch 文件|文件夹... --out 文件夹"
                                : "chengyi-cli batch FILE|DIR... --out DIR"),
                  std::string::npos);
        // A placeholder list such as "FILE|DIR..." followed by a sentence's full stop would show
        // four dots.
        EXPECT_EQ(rest.find("...."), std::string::npos);
        // Either language's closing line is accepted, since the language-specific checks above
        // already tie the text to the case.
        EXPECT_TRUE(rest.ends_with("--help' for more.\n") || rest.ends_with("查看更多说明。\n"));
    }
}

// A help flag wins over errors elsewhere on the line: "batch a.txt -h" has no --out, yet it still
// prints help with status 0 rather than a usage error.
TEST(Options, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"batch", "a.txt", "-h"}}) {
        const Parsed help = Parse(arguments);
        EXPECT_EQ(help.command.kind, CommandLine::Kind::Done);
        EXPECT_EQ(help.command.exitStatus, 0);
        EXPECT_TRUE(help.err.empty());
        EXPECT_TRUE(help.out.starts_with("Usage: chengyi-cli")) << help.out;
    }
    // Help after a command covers that command alone: rewrite's help lists --passes and leaves out
    // the batch-only --skip-existing.
    const Parsed rewriteHelp = Parse({"rewrite", "--help"});
    EXPECT_NE(rewriteHelp.out.find("--passes"), std::string::npos);
    EXPECT_EQ(rewriteHelp.out.find("--skip-existing"), std::string::npos);

    // --version is honoured after a command too, printing the name and kCliVersion on a single
    // line.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--version"}, {"rewrite", "--version"}}) {
        const Parsed version = Parse(arguments);
        EXPECT_EQ(version.command.kind, CommandLine::Kind::Done);
        EXPECT_EQ(version.command.exitStatus, 0);
        EXPECT_EQ(version.out, std::string("chengyi-cli ") + kCliVersion + "\n");
    }
}

TEST(Options, BatchTakesItsValuesAndDefaults) {
    const Parsed defaults = Parse({"batch", "a.txt", "dir", "--out", "o"});
    ASSERT_EQ(defaults.command.kind, CommandLine::Kind::Batch) << defaults.err;
    const BatchOptions& d = defaults.command.batch;
    EXPECT_EQ(d.inputs, (std::vector<std::string>{"a.txt", "dir"}));
    EXPECT_EQ(d.out, "o");
    // A value of 0, outside the 1 to 4096 that --jobs accepts, so it can only mean that --jobs was
    // not given.
    EXPECT_EQ(d.jobs, 0);
    EXPECT_EQ(d.retries, 3);
    EXPECT_DOUBLE_EQ(d.timeout, 120);
    EXPECT_FALSE(d.redo || d.dryRun || d.inPlace || d.recursive || d.keepTree);
    EXPECT_EQ(d.encoding, OutputEncoding::SameAsInput);
    EXPECT_EQ(d.verbosity, Verbosity::Normal);
    EXPECT_EQ(d.service, ServiceUrl);
    EXPECT_TRUE(d.report.empty());
    EXPECT_TRUE(d.retryFailed.empty());

    // Uses every spelling the parser takes. There is the --out=o form and the bundled short flags
    // -rqn, which set recursive, quiet and dry run. "UTF-8" is in capitals, and "--" ends the
    // options, so "-y" becomes an input.
    const Parsed all = Parse({"batch",
                              "--out=o",
                              "x",
                              "--jobs",
                              "8",
                              "--retries",
                              "0",
                              "--timeout",
                              "2.5",
                              "--redo",
                              "--in-place",
                              "-rqn",
                              "--keep-tree",
                              "--encoding",
                              "UTF-8",
                              "--report",
                              "r.txt",
                              "--service",
                              "https://127.0.0.1:1/api.php",
                              "--",
                              "-y"});
    ASSERT_EQ(all.command.kind, CommandLine::Kind::Batch) << all.err;
    const BatchOptions& b = all.command.batch;
    EXPECT_EQ(b.inputs, (std::vector<std::string>{"x", "-y"}));
    EXPECT_EQ(b.jobs, 8);
    EXPECT_EQ(b.retries, 0);
    EXPECT_DOUBLE_EQ(b.timeout, 2.5);
    EXPECT_TRUE(b.redo && b.dryRun && b.inPlace && b.recursive && b.keepTree);
    // --skip-existing is the default, and the later of it and --redo wins.
    EXPECT_FALSE(
        Parse({"batch", "x", "--out", "o", "--redo", "--skip-existing"}).command.batch.redo);
    EXPECT_EQ(b.verbosity, Verbosity::Quiet);
    EXPECT_EQ(b.encoding, OutputEncoding::Utf8);
    EXPECT_EQ(b.report, "r.txt");  // any name: CSV unless it ends in .json or .jsonl
    EXPECT_EQ(b.service, "https://127.0.0.1:1/api.php");

    // --retry-failed takes its files from the report, so batch needs neither inputs nor --out, and
    // out stays empty. -v selects Verbose.
    const Parsed retry = Parse({"batch", "--retry-failed", "run.csv", "-v"});
    ASSERT_EQ(retry.command.kind, CommandLine::Kind::Batch) << retry.err;
    EXPECT_EQ(retry.command.batch.retryFailed, "run.csv");
    EXPECT_TRUE(retry.command.batch.out.empty());
    EXPECT_EQ(retry.command.batch.verbosity, Verbosity::Verbose);
}

// With no input named, rewrite takes "-", standard input, and runs one pass.
TEST(Options, RewriteReadsStandardInputByDefault) {
    const Parsed defaults = Parse({"rewrite"});
    ASSERT_EQ(defaults.command.kind, CommandLine::Kind::Rewrite) << defaults.err;
    const RewriteOptions& d = defaults.command.rewrite;
    EXPECT_EQ(d.input, "-");
    EXPECT_EQ(d.passes, 1);
    EXPECT_EQ(d.encoding, OutputEncoding::SameAsInput);
    EXPECT_EQ(d.retries, 3);
    EXPECT_DOUBLE_EQ(d.timeout, 120);
    EXPECT_FALSE(d.inPlace);
    EXPECT_EQ(d.service, ServiceUrl);

    // --timeout 0 is inside the accepted range of 0 to 86400, and gbk selects OutputEncoding::Gbk.
    const Parsed given =
        Parse({"rewrite", "a.txt", "--passes", "3", "--output", "o.txt", "--check-data", "c.txt",
               "--encoding", "gbk", "--retries", "1", "--timeout", "0", "--in-place"});
    ASSERT_EQ(given.command.kind, CommandLine::Kind::Rewrite) << given.err;
    const RewriteOptions& r = given.command.rewrite;
    EXPECT_EQ(r.input, "a.txt");
    EXPECT_EQ(r.passes, 3);
    EXPECT_EQ(r.output, "o.txt");
    EXPECT_EQ(r.checkData, "c.txt");
    EXPECT_EQ(r.encoding, OutputEncoding::Gbk);
    EXPECT_EQ(r.retries, 1);
    EXPECT_DOUBLE_EQ(r.timeout, 0);
    EXPECT_TRUE(r.inPlace);

    // Naming "-" explicitly gives the same input as the default.
    EXPECT_EQ(Parse({"rewrite", "-"}).command.rewrite.input, "-");
}

// Both commands default to retrying only failures that surely did not reach the service.
// --retry-uncertain switches to MayPass, even with --retries 0 and wherever it stands relative to
// --retry-failed.
TEST(Options, OnlyWhatSurelyDidNotReachTheServiceIsRetriedUnlessUncertainOnesAreAsked) {
    using Rule = RetryPolicy::Rule;
    struct Case {
        std::vector<std::string> arguments;
        Rule rule;
    };
    const std::vector<Case> cases{
        {{"batch", "a.txt", "--out", "o"}, Rule::SurelyNotReached},
        {{"batch", "a.txt", "--out", "o", "--retry-uncertain"}, Rule::MayPass},
        {{"batch", "--retry-uncertain", "--retry-failed", "r.csv"}, Rule::MayPass},
        {{"rewrite"}, Rule::SurelyNotReached},
        {{"rewrite", "a.txt", "--retry-uncertain", "--retries", "0"}, Rule::MayPass},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.arguments) name += a + " ";
        SCOPED_TRACE(name);
        const Parsed parsed = Parse(c.arguments);
        // A parse that ended as Done is a usage error, and it stops this case before retryRule is
        // read from an unfilled command.
        ASSERT_NE(parsed.command.kind, CommandLine::Kind::Done) << parsed.err;
        // The rule lives in the options of whichever command was parsed, so the kind picks the
        // field to compare.
        const bool batch = parsed.command.kind == CommandLine::Kind::Batch;
        EXPECT_EQ(batch ? parsed.command.batch.retryRule : parsed.command.rewrite.retryRule,
                  c.rule);
    }
}

// A valid URL has a scheme of http or https in any case and a non-empty host, which may be a
// bracketed IPv6 address. The path may be left out. The port, when given, must be digits only from
// 1 to 65535, so 0, 99999 and "80x" fail. User info before an @ and spaces in the host are
// refused.
TEST(Options, TheServiceIsAnHttpOrHttpsUrlWithAHost) {
    struct Case {
        const char* url;
        bool valid;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8936/api.php", true},
        {"HTTPS://example.com/api.php", true},
        {"http://example.com", true},
        {"http://[::1]:8080/api.php", true},
        {"notaurl", false},
        {"ftp://example.com/api.php", false},
        {"http://", false},
        {"http:///api.php", false},
        {"http://host:0/api.php", false},
        {"http://host:99999/", false},
        {"http://host:80x/", false},
        {"http://user@host/", false},
        {"http://ho st/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsServiceUrl(c.url), c.valid) << c.url;
}

}  // namespace
