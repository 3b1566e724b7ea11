#include "text/text_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextKind, TellsUtf8GbkBinaryAndNeither) {
    struct Case {
        const char* name;
        std::string bytes;
        TextKind kind;
    };
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const std::vector<Case> cases{
        {"empty", "", TextKind::Empty},
        {"ASCII", "plain text\r\n", TextKind::Utf8},
        {"UTF-8 Chinese", "\xE6\x96\x87\xE7\xAB\xA0", TextKind::Utf8},  // 文章
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFx", TextKind::Utf8},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", TextKind::Utf8},
        {"GBK Chinese", "\xCE\xC4\xD5\xC2\r\n", TextKind::Gbk},  // 文章
        {"GBK with a trail byte 5C", "\x95\x5C", TextKind::Gbk},
        {"GBK euro sign", "\x80", TextKind::Gbk},
        {"a PNG", png, TextKind::Binary},
        {"a zero byte late in a long file is still text",
         std::string(kBinaryProbe, 'a') + std::string("\0b", 2), TextKind::Utf8},
        {"FF is in neither", "abc\xFF", TextKind::Invalid},
        {"a cut GBK pair", "\xCE\xC4\xD5", TextKind::Invalid},
        {"a GBK lead before a control byte", "\xCE\x0A", TextKind::Invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfText(c.bytes), c.kind) << c.name;
    }
}

TEST(TextKind, Utf8RefusesEveryIllFormedSequence) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    const std::vector<Case> cases{
        {"stray continuation", "\x80", false},           {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false}, {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},   {"cut at the end", "a\xE6\x96", false},
        {"largest scalar", "\xF4\x8F\xBF\xBF", true},    {"C1 control as UTF-8", "\xC2\x9B", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8(c.bytes), c.utf8) << c.name;
    }
    EXPECT_EQ(Utf8SequenceLength("\xE6\x96\x87", 0), 3u);
    EXPECT_EQ(Utf8SequenceLength("a\xE6", 1), 0u);
}

}  // namespace
