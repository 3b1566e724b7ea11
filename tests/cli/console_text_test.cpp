/*
 * Checks how console text is made safe and measured. Shown escapes every control character and any
 * byte that is not valid UTF-8, and ShownKeepingLines does the same but keeps '\n' and '\t'.
 * ForConsole re-encodes for a GBK console, and DisplayWidth, FitWidth and Wrap count wide
 * characters as two columns.
 */
#include "cli/console_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleText, WhatTheToolDidNotWriteIsShownWithItsControlCharactersEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
        std::string keepingLines;
    };
    const std::vector<Case> cases{
        {"plain", "a.txt", "a.txt", "a.txt"},
        {"Chinese", "\xE6\x96\x87\xE7\xAB\xA0.txt", "\xE6\x96\x87\xE7\xAB\xA0.txt",
         "\xE6\x96\x87\xE7\xAB\xA0.txt"},
        {"a title-setting escape", "\x1b]0;owned\x07.txt", "\\x1b]0;owned\\x07.txt",
         "\\x1b]0;owned\\x07.txt"},
        {"line breaks and tabs", "a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd", "a\nb\tc\\x0dd"},
        {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
        {"C1 CSI in UTF-8",
         "a\xC2\x9B"
         "31m",
         "a\\u009b31m", "a\\u009b31m"},
        {"NBSP is no control",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"bytes that are not UTF-8", "\xCE\xC4\xFF", "\\xce\\xc4\\xff", "\\xce\\xc4\\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(c.text), c.shown) << c.name;
        EXPECT_EQ(ShownKeepingLines(c.text), c.keepingLines) << c.name;
    }
    // ForConsole turns UTF-8 into the bytes a GBK console expects.
    EXPECT_EQ(ForConsole("\xE8\xBF\x9E\xE6\x8E\xA5", Encoding::Gbk), "\xC1\xAC\xBD\xD3");
}

TEST(ConsoleText, WidthsCountWideCharactersTwiceAndWrappingKeepsPunctuationOnItsLine) {
    EXPECT_EQ(DisplayWidth("abc"), 3);
    EXPECT_EQ(DisplayWidth("\xE5\xA4\xB1\xE8\xB4\xA5 3"), 6);  // 失败 3
    // Two wide characters would need 4 columns, so only the first fits into 3.
    EXPECT_EQ(FitWidth("\xE5\xA4\xB1\xE8\xB4\xA5 3", 3), "\xE5\xA4\xB1");
    EXPECT_EQ(FitWidth("abcdef", 4), "abcd");

    // "one two" is 7 columns within 9, but adding " three" would make 13, so three starts a new
    // line; each line ends in '\n'.
    EXPECT_EQ(Wrap("one two three four", 0, 9), "one two\nthree\nfour\n");
    // The indent of 4 applies only to continuation lines, and "    three" is 9 columns within 12.
    EXPECT_EQ(Wrap("one two three", 4, 12), "one two\n    three\n");
    // 一二三四，五: the comma may not begin a line, so 四 goes down with it.
    EXPECT_EQ(
        Wrap("\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xEF\xBC\x8C\xE4\xBA\x94", 0, 8),
        "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\n\xE5\x9B\x9B\xEF\xBC\x8C\xE4\xBA\x94\n");
}

}  // namespace
