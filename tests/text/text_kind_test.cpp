/*
 * Tests how bytes are classed as empty, UTF-8, GBK, binary or neither, and the UTF-8 check beneath
 * that. IsUtf8 must refuse every ill-formed sequence, and Utf8SequenceLength gives the length of
 * the sequence at a position, or 0. The last test runs every four-byte mix of range-edge bytes at
 * several offsets and compares IsUtf8 with a loop that calls Utf8SequenceLength one sequence at a
 * time.
 */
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
    // The length is given because the bytes hold zeros, which would end a string built from the
    // literal alone.
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    // Plain ASCII classes as UTF-8. A zero byte after the first kBinaryProbe bytes does not make
    // the text binary.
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
    // A lead byte whose sequence is cut off by the end gives 0, the same as an ill-formed one.
    EXPECT_EQ(Utf8SequenceLength("a\xE6", 1), 0u);
}

// IsUtf8 passes over ASCII a word at a time and checks sequences where they stand: it must tell
// every short sequence of the bytes at the edges of the ranges as the rule of one sequence at
// a time does, wherever the sequence falls against the words.
TEST(TextKind, Utf8AgreesWithTheSequenceRuleWhereverTheBytesFall) {
    // Walks the bytes one sequence at a time and fails at the first length of 0.
    const auto byRule = [](std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t length = Utf8SequenceLength(bytes, i);
            if (length == 0) return false;
            i += length;
        }
        return true;
    };
    // Bytes at the edges of the lead and continuation ranges, where a check is most likely to be
    // off by one.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                   0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    int disagreements = 0;
    // Each prefix of 'x' shifts the four bytes to a new offset, so they start at, before and
    // across an offset of 8. 23⁴ = 279841 mixes times 5 prefixes makes 1399205 strings.
    for (const std::size_t prefix : {0, 5, 7, 8, 15}) {
        for (unsigned char a : edges) {
            for (unsigned char b : edges) {
                for (unsigned char c : edges) {
                    for (unsigned char d : edges) {
                        std::string bytes(prefix, 'x');
                        bytes += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                  static_cast<char>(d)};
                        // Trailing ASCII, so the bytes under test are never the last ones.
                        bytes += "tail";
                        // Every disagreement is counted, but only the first five are reported.
                        if (IsUtf8(bytes) != byRule(bytes) && ++disagreements <= 5) {
                            ADD_FAILURE() << "prefix " << prefix << ": " << std::hex << int{a}
                                          << ' ' << int{b} << ' ' << int{c} << ' ' << int{d};
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
