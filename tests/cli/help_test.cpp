/*
 * Checks HelpText in English and Chinese. Its sections must come in a fixed order at line starts,
 * the key options and environment names must be there, and lines must fit 80 columns. The help for
 * one command must leave out the options that belong only to the other.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/console_text.h"
#include "tests/cli/cli_fixture.h"

namespace {

TEST(Help, BothLanguagesHaveEverySectionInTheLayoutThatHelp2manReads) {
    struct Case {
        Language language;
        std::vector<std::string> headings;  // at the start of a line, in this order
    };
    const std::vector<Case> cases{
        {Language::English,
         {"Usage: chengyi-cli rewrite", "  or:  chengyi-cli batch", "Options:",
          "Options of rewrite:", "Options of batch:", "Exit status:", "Environment:", "Examples:"}},
        {Language::Chinese,
         {"用法: chengyi-cli rewrite", "  或者: chengyi-cli batch",
          "选项:", "rewrite 的选项:", "batch 的选项:", "退出状态:", "环境:", "示例:"}},
    };
    for (const Case& c : cases) {
        const std::string help = HelpText(c.language, HelpTopic::Everything);
        // at moves past each heading found, so every heading is searched only after the one before
        // it, which enforces their order.
        std::size_t at = 0;
        for (const std::string& heading : c.headings) {
            SCOPED_TRACE(heading);
            const std::size_t found = help.find("\n" + heading, at);
            // The first heading may open the text with no newline before it.
            ASSERT_TRUE(found != std::string::npos || help.starts_with(heading));
            // When the heading was the text's start, the search for the next one starts from 0.
            at = found == std::string::npos ? 0 : found + 1;
        }
        for (const char* part :
             {"--passes", "--retries", "--retry-uncertain", "--timeout", "--keep-tree",
              "--retry-failed", "--report", "-q, --quiet", "-v, --verbose", "NO_COLOR", "LANG",
              "129, 130, 143", "    $ chengyi-cli"}) {
            EXPECT_NE(help.find(part), std::string::npos) << part;
        }
        // No line is wider than 80 columns but the examples, each a line of its own that a man
        // page sets without filling; the usage has no doubled dots.
        for (const std::string& line : cli_test::Lines(help)) {
            // Example lines are set apart, so only their byte length is bounded, not their display
            // width.
            if (line.starts_with("    $ ")) {
                EXPECT_LE(line.size(), 66u) << line;
                continue;
            }
            // DisplayWidth counts wide characters as two, so Chinese lines are measured in
            // columns, not bytes.
            EXPECT_LE(DisplayWidth(line), 80) << line;
        }
        // Neither a run of four dots nor two ellipses in a row may appear in the usage.
        EXPECT_EQ(help.find("...."), std::string::npos);
        EXPECT_EQ(help.find("... ..."), std::string::npos);
    }
    // A specific Chinese line of the help option's description must be present.
    EXPECT_NE(HelpText(Language::Chinese, HelpTopic::Everything).find("显示本帮助并退出"),
              std::string::npos);
}

TEST(Help, ACommandsHelpLeavesOutTheOtherCommandsOptions) {
    const std::string rewrite = HelpText(Language::English, HelpTopic::Rewrite);
    EXPECT_NE(rewrite.find("--check-data"), std::string::npos);
    EXPECT_EQ(rewrite.find("--jobs"), std::string::npos);
    EXPECT_EQ(rewrite.find("\n  3 "), std::string::npos);  // only a batch stops early
    const std::string batch = HelpText(Language::English, HelpTopic::Batch);
    EXPECT_NE(batch.find("--jobs"), std::string::npos);
    // The batch help must not show --check-data with its FILE argument.
    EXPECT_EQ(batch.find("--check-data FILE"), std::string::npos);
    EXPECT_NE(batch.find("\n  3 "), std::string::npos);
}

}  // namespace
