// The stand-in service's demonstration rewrite: deterministic, cheap and easy to recognise.
// It does not rewrite anything in earnest; it only changes the text visibly so that a client
// can be run end to end against a local service.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// How the text to rewrite marks its line breaks.
enum class LineBreaks {
    // The single-article form: a backslash followed by "n" is a line break (and so are CR and
    // LF, should any arrive).
    EscapePairs,
    // An uploaded file: CR LF, CR or LF, as stored; a backslash is ordinary text.
    Stored,
};

// The line that every rewrite begins with, saying what the text is.
inline constexpr std::string_view kDemoMarker =
    "【本地演示改写】本文由本地替身服务生成，仅供演示：各段句序倒置，常用词换为近义词，"
    "并非真正的改写。";

struct DemoRewrite {
    std::string text;   // the rewritten text
    std::string check;  // the originality summary
};

// Rewrites well-formed UTF-8 `text`: kDemoMarker and a line break go first (a marker line that
// the text already begins with is replaced, not repeated), a fixed table of common words is
// swapped for synonyms, and the finished sentences of every paragraph change places, first to
// last. Line breaks, blanks between sentences and everything else stay as they were; in
// particular every backslash-n pair survives whole. `check` tells how much of the text changed
// place. Linear in the size of the text.
DemoRewrite RewriteForDemo(std::string_view text, LineBreaks breaks);

}  // namespace standin
