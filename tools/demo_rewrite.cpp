#include "tools/demo_rewrite.h"

#include <string_view>
#include <vector>

#include "tools/utf8.h"

namespace standin {

namespace {

struct Synonym {
    std::string_view from;
    std::string_view to;
};

// Common words and the synonyms that replace them. Every word to replace is two characters
// of six bytes, so that one look at the next six bytes finds it; no replacement is itself a
// word to replace, so a second pass changes no more words.
constexpr Synonym kSynonyms[] = {
    {"因为", "由于"}, {"所以", "因此"}, {"但是", "然而"}, {"非常", "十分"}, {"可以", "能够"},
    {"我们", "咱们"}, {"现在", "如今"}, {"觉得", "认为"}, {"马上", "立刻"}, {"特别", "格外"},
    {"一定", "必定"}, {"经常", "时常"}, {"如果", "倘若"}, {"虽然", "尽管"}, {"而且", "并且"},
    {"很多", "许多"}, {"选择", "挑选"}, {"快速", "迅速"}, {"帮助", "协助"}, {"使用", "运用"},
    {"重要", "关键"}, {"方法", "办法"}, {"提高", "提升"}, {"目前", "当前"}, {"网站", "站点"},
    {"文章", "文稿"},
};
constexpr std::size_t kWordLength = 6;

consteval bool WellFormedTable() {
    for (const Synonym& s : kSynonyms) {
        if (s.from.size() != kWordLength) return false;
        for (const Synonym& t : kSynonyms) {
            if (s.to.find(t.from) != std::string_view::npos) return false;
        }
    }
    return true;
}
static_assert(WellFormedTable());

// The replacement of the word at the start of `rest`, or an empty view.
std::string_view SynonymAt(std::string_view rest) {
    // Every word of the table begins with a lead byte of a three-byte character.
    if (rest.size() < kWordLength || static_cast<unsigned char>(rest.front()) < 0xE0) return {};
    const std::string_view word = rest.substr(0, kWordLength);
    for (const Synonym& s : kSynonyms) {
        if (s.from == word) return s.to;
    }
    return {};
}

// The length of the line break at the start of `rest`, 0 when there is none.
std::size_t BreakLength(std::string_view rest, LineBreaks breaks) {
    if (rest.starts_with("\r\n")) return 2;
    if (rest.starts_with('\r') || rest.starts_with('\n')) return 1;
    if (breaks == LineBreaks::EscapePairs && rest.starts_with("\\n")) return 2;
    return 0;
}

// The length of the blank at the start of `rest` (space, tab, ideographic space), or 0.
std::size_t BlankLength(std::string_view rest) {
    if (rest.starts_with(' ') || rest.starts_with('\t')) return 1;
    if (rest.starts_with("\u3000")) return 3;
    return 0;
}

enum class Mark { None, FullWidthEnd, AsciiEnd, Closer };

// What the character at the start of `rest` does at a sentence's end, and its length.
Mark MarkAt(std::string_view rest, std::size_t& length) {
    static constexpr std::string_view kFullWidthEnds[] = {"。", "！", "？"};
    static constexpr std::string_view kWideClosers[] = {"”", "’", "」", "』", "）", "》"};
    length = 1;
    if (rest.empty()) return Mark::None;
    switch (rest.front()) {
        case '.':
        case '!':
        case '?':
            return Mark::AsciiEnd;
        case '"':
        case '\'':
        case ')':
            return Mark::Closer;
        default:
            break;
    }
    for (std::string_view end : kFullWidthEnds) {
        if (rest.starts_with(end)) {
            length = end.size();
            return Mark::FullWidthEnd;
        }
    }
    for (std::string_view closer : kWideClosers) {
        if (rest.starts_with(closer)) {
            length = closer.size();
            return Mark::Closer;
        }
    }
    return Mark::None;
}

struct Tally {
    std::size_t sentences = 0;
    std::size_t words = 0;
    std::size_t reordered = 0;
};

// `paragraph` with its words swapped for synonyms.
std::string SwapWords(std::string_view paragraph, Tally& tally) {
    std::string out;
    out.reserve(paragraph.size());
    std::size_t i = 0;
    while (i < paragraph.size()) {
        const std::string_view synonym = SynonymAt(paragraph.substr(i));
        if (!synonym.empty()) {
            out += synonym;
            i += kWordLength;
            ++tally.words;
            continue;
        }
        const std::size_t length = Utf8Length(static_cast<unsigned char>(paragraph[i]));
        out.append(paragraph, i, length);
        i += length;
    }
    return out;
}

// Appends `paragraph` with its finished sentences in reverse order. A sentence ends after a
// run of full stops, exclamation or question marks (an ASCII one only before a blank or the
// paragraph's end, so that "3.14" stays whole) and the closing quotes or brackets right after
// it. The blanks between sentences and an unfinished sentence at the end keep their places.
void AppendReordered(std::string& out, std::string_view paragraph, Tally& tally) {
    auto skipBlanks = [&](std::size_t at) {
        while (std::size_t blank = BlankLength(paragraph.substr(at))) at += blank;
        return at;
    };
    std::vector<std::string_view> sentences;
    std::vector<std::string_view> gaps;
    const std::size_t lead = skipBlanks(0);
    std::size_t start = lead;
    std::size_t i = lead;
    while (i < paragraph.size()) {
        std::size_t length;
        Mark mark = MarkAt(paragraph.substr(i), length);
        if (mark != Mark::FullWidthEnd && mark != Mark::AsciiEnd) {
            i += Utf8Length(static_cast<unsigned char>(paragraph[i]));
            continue;
        }
        bool fullWidth = mark == Mark::FullWidthEnd;
        std::size_t end = i + length;
        while ((mark = MarkAt(paragraph.substr(end), length)) != Mark::None) {
            fullWidth = fullWidth || mark == Mark::FullWidthEnd;
            end += length;
        }
        i = end;
        if (!fullWidth && end < paragraph.size() && BlankLength(paragraph.substr(end)) == 0) {
            continue;
        }
        const std::size_t next = skipBlanks(end);
        sentences.push_back(paragraph.substr(start, end - start));
        gaps.push_back(paragraph.substr(end, next - end));
        start = i = next;
    }

    out += paragraph.substr(0, lead);
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        out += sentences[sentences.size() - 1 - k];
        out += gaps[k];
    }
    out += paragraph.substr(start);

    tally.sentences += sentences.size() + (start < paragraph.size() ? 1 : 0);
    if (sentences.size() > 1) ++tally.reordered;
}

// The number of character positions at which `before` and `after` differ, and through
// `total` the number of characters of the longer one.
std::size_t ChangedCharacters(std::string_view before, std::string_view after, std::size_t& total) {
    std::size_t changed = 0;
    std::size_t compared = 0;
    std::size_t i = 0, j = 0;
    while (i < before.size() && j < after.size()) {
        const std::size_t a = Utf8Length(static_cast<unsigned char>(before[i]));
        const std::size_t b = Utf8Length(static_cast<unsigned char>(after[j]));
        if (before.substr(i, a) != after.substr(j, b)) ++changed;
        ++compared;
        i += a;
        j += b;
    }
    const std::size_t rest = CountCharacters(before.substr(i)) + CountCharacters(after.substr(j));
    total = compared + rest;
    return changed + rest;
}

}  // namespace

DemoRewrite RewriteForDemo(std::string_view text, LineBreaks breaks) {
    // A marker line from an earlier pass is dropped here and written afresh below.
    if (text.starts_with(kDemoMarker)) {
        const std::string_view after = text.substr(kDemoMarker.size());
        if (after.empty() || BreakLength(after, breaks) > 0) {
            text = after.substr(BreakLength(after, breaks));
        }
    }

    std::string_view markerBreak = breaks == LineBreaks::EscapePairs ? "\\n" : "\r\n";
    std::string body;
    body.reserve(text.size() + text.size() / 8);
    Tally tally;
    std::size_t paragraphStart = 0;
    bool sawBreak = false;
    std::size_t i = 0;
    while (true) {
        const std::size_t breakLength = i < text.size() ? BreakLength(text.substr(i), breaks) : 0;
        if (i < text.size() && breakLength == 0) {
            i += Utf8Length(static_cast<unsigned char>(text[i]));
            continue;
        }
        const std::string swapped =
            SwapWords(text.substr(paragraphStart, i - paragraphStart), tally);
        AppendReordered(body, swapped, tally);
        if (i >= text.size()) break;
        // A stored file's first line break sets the style of the marker line's.
        if (!sawBreak && breaks == LineBreaks::Stored) markerBreak = text.substr(i, breakLength);
        sawBreak = true;
        body += text.substr(i, breakLength);
        i += breakLength;
        paragraphStart = i;
    }

    std::size_t total = 0;
    const std::size_t changed = ChangedCharacters(text, body, total);
    const std::size_t percent = total == 0 ? 0 : changed * 100 / total;

    DemoRewrite result;
    result.text.reserve(kDemoMarker.size() + markerBreak.size() + body.size());
    result.text.append(kDemoMarker).append(markerBreak).append(body);
    result.check = "原创度 " + std::to_string(percent) + "%（本地替身服务的演示估算）：共 " +
                   std::to_string(tally.sentences) + " 句，替换词语 " +
                   std::to_string(tally.words) + " 处，调整句序 " +
                   std::to_string(tally.reordered) + " 段。";
    return result;
}

}  // namespace standin
