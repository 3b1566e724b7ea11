// The stand-in service's readers and writers, without a server: strict Base64, UTF-8, JSON
// strings, the multipart boundary and the demonstration rewrite.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/demo_rewrite.h"
#include "tools/json_text.h"
#include "tools/strict_base64.h"
#include "tools/upload_form.h"
#include "tools/utf8.h"

namespace {

using standin::LineBreaks;

// Counts the occurrences of part in text, overlapping ones included, because each search restarts
// one byte past the previous hit rather than past the whole match; for example "aaa" holds "aa"
// twice.
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A case whose bytes are std::nullopt must be refused as a whole, with nothing partly decoded.
// Padding may only end the text, the length must be a multiple of four, blanks and line breaks are
// refused, and only the standard alphabet is read. In "YWJ=" the digit J (9, bits 001001) supplies
// four bits to the second byte and its low two bits are 01, not 00. The canonical text for "ab" is
// "YWI=", so "YWJ=" is refused.
TEST(StrictBase64Test, DecodesOnlyCanonicalBase64) {
    struct Case {
        const char* name;
        std::string encoded;
        std::optional<std::string> bytes;
    };
    // The "plus read as blank" case is a '+' turned into a space, as form decoding does to '+'. It
    // must be refused and not read back as '+'.
    const std::vector<Case> cases = {
        {"empty", "", std::string()},
        {"three bytes", "YWJj", std::string("abc")},
        {"one pad", "YWI=", std::string("ab")},
        {"two pads", "YQ==", std::string("a")},
        {"plus", "Pz4+", std::string("?>>")},
        {"slash and zero bytes", "/wAA", std::string("\xFF\0\0", 3)},
        {"plus read as blank", "Pz4 ", std::nullopt},
        {"length not four", "YWJ", std::nullopt},
        {"line break", "YW\nJj", std::nullopt},
        {"pad inside", "YQ==YWJj", std::nullopt},
        {"pad before digit", "YW=j", std::nullopt},
        {"three pads", "Y===", std::nullopt},
        {"all pads", "====", std::nullopt},
        {"unused bits set, one pad", "YWJ=", std::nullopt},
        {"unused bits set, two pads", "YR==", std::nullopt},
        {"url-safe alphabet", "-_8=", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standin::DecodeBase64Strict(c.encoded), c.bytes) << c.name;
    }
}

// A zero byte is well-formed. F4 90 80 80 would decode to U+110000, one past the largest code
// point. ED A0 80 would decode to U+D800, a surrogate. C0 AF spells U+002F in two bytes instead of
// one. All three are refused, as are a lone continuation byte and a sequence cut short.
TEST(Utf8Test, AcceptsWellFormedUtf8Only) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"ascii with zero byte", std::string("a\0b", 3), true},
        {"cjk and emoji", "中文\xF0\x9F\x98\x80", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"gbk text", "\xD6\xD0\xCE\xC4", false},
        {"stray continuation", "\x80", false},
        {"truncated", "\xE4\xB8", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(standin::IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(JsonTextTest, EscapesQuotesBackslashesAndControlCharacters) {
    using namespace std::string_view_literals;
    EXPECT_EQ(standin::JsonObjectOf({{"str", "a\"b\\n\r\n\t\x01\x1F\0中"sv}, {"ck", ""}}),
              "{\"str\":\"a\\\"b\\\\n\\r\\n\\t\\u0001\\u001f\\u0000中\",\"ck\":\"\"}");
}

TEST(MultipartBoundaryTest, TakesTheBoundaryOfAFormDataTypeOnly) {
    struct Case {
        const char* name;
        std::string contentType;
        std::string boundary;
    };
    // The type name is matched in any case, the boundary may follow other parameters, and quotes
    // are removed. An empty result stands for a refused type: no boundary, an empty one, 71
    // characters, a character outside the set, a repeated parameter, another multipart type or an
    // open quote.
    const std::vector<Case> cases = {
        {"client's type", "multipart/form-data; boundary=----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE",
         "----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE"},
        {"quoted, other case", "Multipart/Form-Data;boundary=\"a b\"", "a b"},
        {"other parameter first", "multipart/form-data; charset=x; boundary=q", "q"},
        {"no boundary", "multipart/form-data", ""},
        {"empty boundary", "multipart/form-data; boundary=\"\"", ""},
        {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'x'), ""},
        {"character outside the set", "multipart/form-data; boundary=a@b", ""},
        {"repeated boundary", "multipart/form-data; boundary=a; boundary=b", ""},
        {"other type", "multipart/mixed; boundary=a", ""},
        {"unterminated quote", "multipart/form-data; boundary=\"abc", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standin::MultipartBoundary(c.contentType), c.boundary) << c.name;
    }
}

TEST(DemoRewriteTest, ReordersSentencesAndSwapsWordsButKeepsBreaksWhole) {
    const std::string marker(standin::kDemoMarker);
    struct Case {
        const char* name;
        std::string text;
        LineBreaks breaks;
        std::string rewritten;  // after the marker line
        std::string markerBreak;
    };
    // With EscapePairs a line break is the two characters backslash-n, and the marker line ends
    // with one. With Stored the marker takes the text's own break, LF or CR LF, and CR LF when the
    // text has none. A '.' ends a sentence only when a blank follows, so "3.14" is kept whole. A
    // text that already starts with the marker has it replaced, not doubled.
    const std::vector<Case> cases = {
        {"words and two paragraphs", "因为天气好。所以我们走！\\n第二段", LineBreaks::EscapePairs,
         "因此咱们走！由于天气好。\\n第二段", "\\n"},
        {"indent and blank stay in place", "　　第一句。 第二句？结尾", LineBreaks::EscapePairs,
         "　　第二句？ 第一句。结尾", "\\n"},
        {"closing quote belongs to its sentence", "他说：“好。”然后走了。", LineBreaks::EscapePairs,
         "然后走了。他说：“好。”", "\\n"},
        {"ascii full stop only before a blank", "Pi is 3.14. Really? Yes", LineBreaks::EscapePairs,
         "Really? Pi is 3.14. Yes", "\\n"},
        {"backslash before a pair", "a\\\\n。b。", LineBreaks::EscapePairs, "a\\\\nb。。", "\\n"},
        {"empty article", "", LineBreaks::EscapePairs, "", "\\n"},
        {"marker of an earlier pass", marker + "\\n甲。乙。", LineBreaks::EscapePairs, "乙。甲。",
         "\\n"},
        {"stored file keeps backslash-n as text", "第一句。第二句。\r\n\\n不是换行。",
         LineBreaks::Stored, "第二句。第一句。\r\n\\n不是换行。", "\r\n"},
        {"stored file with LF breaks", "甲。乙。\n", LineBreaks::Stored, "乙。甲。\n", "\n"},
        {"stored file without breaks", "甲。乙。", LineBreaks::Stored, "乙。甲。", "\r\n"},
    };
    for (const Case& c : cases) {
        const standin::DemoRewrite rewrite = standin::RewriteForDemo(c.text, c.breaks);
        EXPECT_EQ(rewrite.text, marker + c.markerBreak + c.rewritten) << c.name;
        EXPECT_TRUE(rewrite.check.starts_with("原创度 ")) << c.name << ": " << rewrite.check;
        // A second pass of the result changes sentence order back but adds no second marker.
        const standin::DemoRewrite again = standin::RewriteForDemo(rewrite.text, c.breaks);
        // The backslash-n count is compared so that a second pass neither splits nor merges the
        // escape pairs into other characters.
        EXPECT_EQ(CountOf(again.text, marker), 1u) << c.name;
        EXPECT_EQ(CountOf(again.text, "\\n"), CountOf(rewrite.text, "\\n")) << c.name;
    }
}

TEST(DemoRewriteTest, SummaryCountsSentencesWordsAndChangedCharacters) {
    // 11 of the 17 characters change place: 1100 / 17 rounds down to 64.
    EXPECT_EQ(
        standin::RewriteForDemo("因为天气好。所以我们走！\\n第二段", LineBreaks::EscapePairs).check,
        "原创度 64%（本地替身服务的演示估算）：共 3 句，替换词语 3 处，调整句序 1 段。");
    // An empty article has zero characters to change. It still yields a summary with 0% and all
    // counts zero.
    EXPECT_EQ(standin::RewriteForDemo("", LineBreaks::EscapePairs).check,
              "原创度 0%（本地替身服务的演示估算）：共 0 句，替换词语 0 处，调整句序 0 段。");
}

}  // namespace
