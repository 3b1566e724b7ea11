#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(AsciiLower, FoldsOnlyTheAsciiLetters) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const char expected = i >= 'A' && i <= 'Z' ? static_cast<char>(i + 32) : c;
        EXPECT_EQ(base::AsciiLower(c), expected) << "byte " << i;
    }
}

TEST(EqualsIgnoringAsciiCase, Cases) {
    struct Case {
        const char* name;
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same", "chunked", "chunked", true},
        {"mixed case", "Content-Disposition", "content-DISPOSITION", true},
        {"both empty", "", "", true},
        {"prefix only", "chunk", "chunked", false},
        {"differ in a letter", "chunked", "chunkee", false},
        // '@' and '`' sit next to the letters: a fold by bit 0x20 would equate them.
        {"neighbours of the letters", "@[", "`{", false},
        // GBK bytes with the high bit set compare as they are, also where they differ only in 0x20.
        {"GBK bytes", "\xC4\xE3"sv, "\xC4\xE3"sv, true},
        {"high bytes differing in 0x20", "\xC4"sv, "\xE4"sv, false},
        {"zero bytes count", "a\0b"sv, "A\0B"sv, true},
        {"zero byte against none", "a\0"sv, "a"sv, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(base::EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.name << " (swapped)";
    }
}

TEST(StartsWithIgnoringAsciiCase, Cases) {
    struct Case {
        std::string_view text, prefix;
        bool starts;
    };
    const Case cases[] = {
        {"Location: /x", "location:", true},
        {"LOCATION:", "location:", true},
        {"Loc", "location:", false},
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"Locatio n:", "location:", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::StartsWithIgnoringAsciiCase(c.text, c.prefix), c.starts)
            << '"' << c.text << "\" / \"" << c.prefix << '"';
    }
}

TEST(TrimBlanks, Cases) {
    struct Case {
        std::string_view text, both, leading;
    };
    const Case cases[] = {
        {"  a b\t", "a b", "a b\t"},
        {"\t\tvalue", "value", "value"},
        {"value \t ", "value", "value \t "},
        {" \t ", "", ""},
        {"", "", ""},
        // Only spaces and tabs are blanks: line breaks and other control bytes stay.
        {"\r\na\r\n", "\r\na\r\n", "\r\na\r\n"},
        {"\v a \f", "\v a \f", "\v a \f"},
        // A full-width space (A1 A1 in GBK) is not a blank.
        {"\xA1\xA1x \xA1\xA1", "\xA1\xA1x \xA1\xA1", "\xA1\xA1x \xA1\xA1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::TrimBlanks(c.text), c.both) << '"' << c.text << '"';
        EXPECT_EQ(base::TrimLeadingBlanks(c.text), c.leading) << '"' << c.text << '"';
    }
    EXPECT_EQ(base::TrimTrailingBlanks(" a \t"), " a");
}

TEST(TrimBlanks, ReturnsAViewIntoTheSameBytes) {
    const std::string header = "  chunked  ";
    const std::string_view trimmed = base::TrimBlanks(header);
    EXPECT_EQ(trimmed.data(), header.data() + 2);
    EXPECT_EQ(trimmed.size(), 7u);
}

// The helpers run at compile time too, so constants can be checked where they are defined.
static_assert(base::EqualsIgnoringAsciiCase("Chunked", "cHUNKED"));
static_assert(base::TrimBlanks(" x ") == "x");

}  // namespace
