/*
 * Tests the byte-level text routines over double-byte text, in which a byte with its high bit set
 * starts a two-byte character unless it is the last byte. Positions are 1-based and -1 means not
 * found. A match counts only where a character starts, so a 5C that trails a lead byte is never a
 * backslash, and case folding leaves the bytes inside two-byte characters alone. Fixed tables pin
 * down the edge cases. A 4 MiB input bounds the search time, and a random test compares FindText,
 * FindLastText, ReplaceText and SplitText with plain character-stepping definitions.
 */
#include "text/primitives.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "base/ascii.h"

namespace {

// Each case gives text, part, a 1-based start and a case flag. A start below 2 searches from the
// first byte. An empty part gives 1 whenever the start lies within the text, and -1 for an empty
// text or a start past the end.
TEST(FindText, Cases) {
    struct Case {
        const char* name;
        Text text, part;
        int start;
        bool ignoreCase;
        int expected;
    };
    const Case cases[] = {
        {"first", "abcb", "b", 0, false, 2},
        {"from start 3", "abcb", "b", 3, false, 4},
        {"from start 5", "abcb", "b", 5, false, -1},
        {"start below 2", "abcb", "a", -7, false, 1},
        {"start 1", "abcb", "a", 1, false, 1},
        {"start past end", "abc", "c", 4, false, -1},
        {"missing", "abc", "d", 0, false, -1},
        {"part longer than text", "ab", "abc", 0, false, -1},
        {"empty part", "abc", "", 0, false, 1},
        {"empty part from inside", "abc", "", 3, false, 1},
        {"empty part past end", "abc", "", 4, false, -1},
        {"empty text", "", "", 0, false, -1},
        {"case counts", "ABC", "b", 0, false, -1},
        {"ignore case", "xABC", "abc", 0, true, 2},
        {"ignore case part upper", "xabc", "BC", 0, true, 3},
        {"overlapping prefix", "aaab", "aab", 0, false, 2},
        {"kmp fallback", "abababc", "ababc", 0, false, 3},
        // 5C as the trail byte of a double-byte character is never a backslash.
        {"trail byte is not a match", "\x95\x5C\\", "\\", 0, false, 3},
        {"trail byte only", "\x95\x5C", "\\", 0, false, -1},
        {"double-byte part", "a\xD6\xD0\xCE\xC4", "\xCE\xC4", 0, false, 4},
        {"misaligned double-byte", "\xD6\xD0\xCE\xC4", "\xD0\xCE", 0, false, -1},
        {"lead byte last", "ab\xD6", "\xD6", 0, false, 3},
        // A letter that is the trail byte of a double-byte character is not folded.
        {"trail letter keeps case",
         "\x81"
         "A",
         "\x81"
         "a",
         0, true, -1},
        {"trail letter exact",
         "x\x81"
         "A",
         "\x81"
         "A",
         0, true, 2},
        // The start position itself counts as a character boundary.
        {"start on trail byte", "\x95\x5C", "\\", 2, false, 2},
    };
    // In "abcb", a start of 3 skips the "b" at 2 and finds the one at 4; a start of 5 lies past
    // the end and gives -1.
    for (const Case& c : cases) {
        EXPECT_EQ(FindText(c.text, c.part, c.start, c.ignoreCase), c.expected) << c.name;
    }
}

// The match must end before the 1-based start, so the limit is start − 1 bytes. In "a.b.c", a
// start of 4 allows the dot at 2 but not the one at 4. An omitted start or one past the end
// searches the whole text, and an empty part is never found.
TEST(FindLastText, Cases) {
    struct Case {
        const char* name;
        Text text, part;
        std::optional<int> start;
        int expected;
    };
    const Case cases[] = {
        {"omitted", "a.b.c", ".", std::nullopt, 4},
        {"ends before 4", "a.b.c", ".", 4, 2},
        {"ends before 5", "a.b.c", ".", 5, 4},
        {"start 1", "a.b.c", ".", 1, -1},
        {"start 0", "a.b.c", ".", 0, -1},
        {"start -1", "a.b.c", ".", -1, -1},
        {"past the end", "a.b.c", ".", 99, 4},
        {"long part must end before start", "abab", "ab", 4, 1},
        {"long part whole text", "abab", "ab", 5, 3},
        {"overlapping occurrences", "aaaa", "aa", std::nullopt, 3},
        {"missing", "abc", ".", std::nullopt, -1},
        {"empty part", "abc", "", std::nullopt, -1},
        {"trail byte skipped", "\\\x95\x5C", "\\", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindLastText(c.text, c.part, c.start), c.expected) << c.name;
    }
}

// Counts are in bytes and are clamped to the text. MidText takes a 1-based start: 0 or less, or
// past the end, gives an empty result, and a start of 6 with a length of 1 gives the last byte.
TEST(Cutting, LeftRightMid) {
    EXPECT_EQ(LeftText("abc", 2), "ab");
    EXPECT_EQ(LeftText("abc", 5), "abc");
    EXPECT_EQ(LeftText("abc", 0), "");
    EXPECT_EQ(LeftText("abc", -3), "");
    EXPECT_EQ(RightText("abc", 2), "bc");
    EXPECT_EQ(RightText("abc", 5), "abc");
    EXPECT_EQ(RightText("abc", 0), "");
    EXPECT_EQ(RightText("abc", -1), "");
    // Byte counts: a double-byte character may be cut in two.
    EXPECT_EQ(LeftText("\xD6\xD0", 1), "\xD6");
    EXPECT_EQ(MidText("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidText("abcdef", 5, 9), "ef");
    EXPECT_EQ(MidText("abcdef", 6, 1), "f");
    EXPECT_EQ(MidText("abcdef", 7, 1), "");
    EXPECT_EQ(MidText("abcdef", 0, 2), "");
    EXPECT_EQ(MidText("abcdef", -5, 2), "");
    EXPECT_EQ(MidText("abcdef", 2, 0), "");
    EXPECT_EQ(MidText("", 1, 1), "");
}

// Only ASCII blanks and the A1 A1 pair are trimmed, so tabs and CR LF stay.
TEST(TrimSpaces, Cases) {
    struct Case {
        Text text, expected;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\ta ", "\ta"},
        {"a\r\n", "a\r\n"},
        {"\xA1\xA1 a\xA1\xA1", "a"},
        {"   ", ""},
        {"\xA1\xA1", ""},
        {"", ""},
        // A1 is the trail byte of B0 A1 here, so the last A1 A1 is not a full-width space.
        {"\xB0\xA1\xA1\xA1", "\xB0\xA1"},
        {"x\xB0\xA1\xA1", "x\xB0\xA1\xA1"},
        {"a\xD6", "a\xD6"},
    };
    // Pairs are found from the start of the text. In B0 A1 A1 A1 the characters are B0 A1 and A1
    // A1, so the last pair is trimmed. In x B0 A1 A1 the final A1 stands alone and stays.
    for (const Case& c : cases) EXPECT_EQ(TrimSpaces(c.text), c.expected) << c.text;
}

// Matches are replaced left to right and never overlap, so "aaa" with "aa" gives "ba". Replaced
// text is not searched again, so "a" → "aa" in "ab" gives "aab". An empty part leaves the text as
// it is, and the flag is case-sensitivity, the reverse of FindText's.
TEST(ReplaceText, Cases) {
    struct Case {
        const char* name;
        Text text, part, replacement;
        bool caseSensitive;
        Text expected;
    };
    const Case cases[] = {
        {"line breaks", "a\r\nb\r\n", "\r\n", "\\n", true, "a\\nb\\n"},
        {"no overlap", "aaa", "aa", "b", true, "ba"},
        {"removal", "a-b-c", "-", "", true, "abc"},
        {"empty part", "abc", "", "x", true, "abc"},
        {"empty text", "", "a", "x", true, ""},
        {"not found", "abc", "x", "y", true, "abc"},
        {"case counts", "Set-Cookie set-cookie", "set-cookie", "X", true, "Set-Cookie X"},
        {"case ignored", "SET-COOKIE: a\r\nset-cookie: b", "Set-Cookie", "Set-Cookie", false,
         "Set-Cookie: a\r\nSet-Cookie: b"},
        {"replacement holds part", "ab", "a", "aa", true, "aab"},
        {"trail byte untouched", "\x95\x5C\\", "\\", "/", true, "\x95\x5C/"},
        {"whole text", "abc", "abc", "", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceText(c.text, c.part, c.replacement, c.caseSensitive), c.expected)
            << c.name;
    }
    EXPECT_EQ(ReplaceText("a.b", "."), "ab") << "omitted replacement removes";
}

// A trailing separator adds no empty last piece, but a leading one adds an empty first piece, so
// "," alone gives one empty piece. An empty text gives no pieces, and an empty separator gives the
// whole text.
TEST(SplitText, Cases) {
    struct Case {
        const char* name;
        Text text, separator;
        TextArray expected;
    };
    const Case cases[] = {
        {"empty middle, trailing separator", "a,,b,", ",", {"a", "", "b"}},
        {"leading separator", ",a", ",", {"", "a"}},
        {"only separator", ",", ",", {""}},
        {"no separator", "abc", ",", {"abc"}},
        {"empty text", "", ",", {}},
        {"long separator", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
        {"trail byte is no separator", "\x95\x5C\\b", "\\", {"\x95\x5C", "b"}},
        {"empty separator", "abc", "", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, c.separator), c.expected) << c.name;
}

// In 81 41 42, the 41 is the trail byte of 81 and keeps its case; only the 42 that follows is
// lowered.
TEST(LowerAscii, KeepsDoubleByteCharacters) {
    EXPECT_EQ(LowerAscii("HTTP://Ab.C"), "http://ab.c");
    EXPECT_EQ(LowerAscii("\x81"
                         "AB"),
              "\x81"
              "Ab");
    EXPECT_EQ(LowerAscii(""), "");
}

// Leading blanks are skipped and the digits are read up to the first byte that is not a digit,
// with full-width digits and signs read as ASCII ones. A sign must touch its digits. Results past
// the int range saturate at 2147483647 or −2147483648.
TEST(TextToInt, Cases) {
    struct Case {
        Text text;
        int expected;
    };
    const Case cases[] = {
        {"2.9", 2},
        {"2abc", 2},
        {"abc", 0},
        {"-1", -1},
        {"+7", 7},
        {"  \t\r\n 12", 12},
        {"", 0},
        {"-", 0},
        {"- 1", 0},
        {"\xA3\xB3", 3},                    // full-width 3
        {"\xA3\xAD\xA3\xB1\xA3\xB2", -12},  // full-width minus, 1, 2
        {"\xA1\xA1\xA3\xB5", 5},            // full-width space, then 5
        {"1\xA3\xB0", 10},
        {"\xD6\xD0"
         "5",
         0},
        {"5\xD6", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.expected) << c.text;
}

// The text ends at the first zero byte, so 61 00 62 gives "a" and a lone 00 gives an empty text.
TEST(BytesAndText, Conversions) {
    EXPECT_EQ(BytesToText(Bytes{0x61, 0x00, 0x62}), "a");
    EXPECT_EQ(BytesToText(Bytes{0x61, 0x62}), "ab");
    EXPECT_EQ(BytesToText(Bytes{}), "");
    EXPECT_EQ(BytesToText(Bytes{0x00}), "");
    EXPECT_EQ(TextToBytes("ab"), (Bytes{0x61, 0x62}));
    EXPECT_EQ(TextToBytes(""), Bytes{});
}

// Inputs built to make a quadratic search slow: many near-matches that fail late, and many
// candidates that fall on trail bytes. Each call must still finish promptly.
TEST(Searches, LargeAdversarialInputs) {
    // The text is n = 4 << 20 = 4194304 bytes of 'a', searched for 4096 'a's then "b": every
    // position nearly matches and fails only at the last byte.
    const size_t n = 4 << 20;
    Text as(n, 'a');
    Text part = Text(4096, 'a') + "b";
    EXPECT_EQ(FindText(as, part), -1);
    EXPECT_EQ(ReplaceText(as, part, "x"), as);
    // In a text of n + 1 bytes, the 4097-byte part can only end at the final "b", so it starts at
    // 0-based n − 4096, which is 1-based n − 4096 + 1.
    EXPECT_EQ(FindLastText(as + "b", part), static_cast<int>(n - 4096 + 1));

    Text trail;
    // n / 2 pairs 95 5C make n bytes in which every 5C is a trail byte: there is no backslash to
    // find or split on, and nothing to trim.
    for (size_t i = 0; i < n / 2; ++i) trail += "\x95\x5C";
    EXPECT_EQ(FindText(trail, "\\"), -1);
    EXPECT_EQ(SplitText(trail, "\\").size(), 1u);
    EXPECT_EQ(TrimSpaces(trail).size(), trail.size());
}

// Straightforward definitions to compare against: step through the characters from `from`
// and compare `part` at each boundary.
std::vector<size_t> NaiveBoundaries(const Text& t, size_t from) {
    std::vector<size_t> b;
    // The position `from` counts as a boundary even inside a character, as FindText treats its
    // start. A lead byte with no byte after it steps by 1.
    for (size_t i = from; i < t.size(); i += (t[i] & 0x80) && i + 1 < t.size() ? 2 : 1) {
        b.push_back(i);
    }
    return b;
}

// Whether a pair is a two-byte character is read from the part alone. Those pairs compare exactly;
// single bytes are lowered first when ignoreCase is set.
bool NaiveMatchAt(const Text& t, const Text& part, size_t at, bool ignoreCase) {
    if (at + part.size() > t.size()) return false;
    for (size_t j = 0; j < part.size();) {
        bool dbcs = (part[j] & 0x80) && j + 1 < part.size();
        for (size_t k = 0; k < (dbcs ? 2u : 1u); ++k) {
            char a = t[at + j + k], b = part[j + k];
            if (!dbcs && ignoreCase) {
                a = base::AsciiLower(a);
                b = base::AsciiLower(b);
            }
            if (a != b) return false;
        }
        j += dbcs ? 2 : 1;
    }
    return true;
}

TEST(Searches, AgreeWithCharacterByCharacterDefinitions) {
    std::mt19937 random(20261211);
    // The alphabet mixes case pairs, backslash, blank, lead bytes and 5C, so random texts are full
    // of trail bytes, lone leads and A1 pairs.
    const char alphabet[] = {'a', 'A', 'b', '\\', ' ', '\x95', '\x5C', '\xA1', '\xD6'};
    auto randomText = [&](size_t maxLength) {
        Text t(random() % (maxLength + 1), ' ');
        for (char& c : t) c = alphabet[random() % sizeof(alphabet)];
        return t;
    };
    for (int round = 0; round < 20000; ++round) {
        const Text text = randomText(24);
        const Text part = randomText(3);
        const bool ignoreCase = round % 2 == 1;
        // Starts run from −2 to 25, covering below 1, inside, and past texts of up to 24 bytes.
        const int start = static_cast<int>(random() % 28) - 2;
        const std::string name = "case " + std::to_string(round);

        int expectedFind = -1;
        // From a 1-based start to a 0-based index: starts below 2 all search from byte 0.
        const size_t from = start < 2 ? 0 : start - 1;
        if (from < text.size() && part.empty()) expectedFind = 1;
        for (size_t at : NaiveBoundaries(text, from)) {
            if (part.empty() || expectedFind != -1) break;
            if (NaiveMatchAt(text, part, at, ignoreCase)) expectedFind = static_cast<int>(at + 1);
        }
        ASSERT_EQ(FindText(text, part, start, ignoreCase), expectedFind) << name;

        int expectedLast = -1;
        // The same limit as FindLastText: a match must end within the first start − 1 bytes, and
        // at most the text's length.
        const size_t limit = std::min<size_t>(text.size(), start <= 1 ? 0 : start - 1);
        for (size_t at : NaiveBoundaries(text, 0)) {
            if (!part.empty() && at + part.size() <= limit && NaiveMatchAt(text, part, at, false))
                expectedLast = static_cast<int>(at + 1);
        }
        ASSERT_EQ(FindLastText(text, part, start), expectedLast) << name;

        Text expectedReplace;
        TextArray expectedSplit;
        size_t pieceStart = 0;
        std::vector<size_t> bounds = NaiveBoundaries(text, 0);
        size_t copied = 0;
        for (size_t at : bounds) {
            // A boundary that falls inside the last replaced match is skipped, which keeps matches
            // from overlapping, as in ReplaceText.
            if (at < copied || part.empty() || !NaiveMatchAt(text, part, at, ignoreCase)) continue;
            expectedReplace += text.substr(copied, at - copied) + "#";
            copied = at + part.size();
        }
        expectedReplace += text.substr(copied);
        for (size_t at : bounds) {
            if (at < pieceStart || part.empty() || !NaiveMatchAt(text, part, at, false)) continue;
            expectedSplit.push_back(text.substr(pieceStart, at - pieceStart));
            pieceStart = at + part.size();
        }
        // Only a non-empty remainder becomes a last piece, which matches SplitText dropping the
        // piece after a trailing separator.
        if (pieceStart < text.size()) expectedSplit.push_back(text.substr(pieceStart));
        // Only the two search routines are checked for an empty part; the fixed tables above cover
        // it for ReplaceText and SplitText.
        if (!part.empty()) {
            ASSERT_EQ(ReplaceText(text, part, "#", !ignoreCase), expectedReplace) << name;
            ASSERT_EQ(SplitText(text, part), expectedSplit) << name;
        }
    }
}

}  // namespace
