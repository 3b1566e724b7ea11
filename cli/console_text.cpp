/*
 * Turns UTF-8 text into what a console can show: escaped control and invalid bytes, GBK when the
 * console reads GBK, and error lines with a fixed prefix. It also measures text in terminal
 * columns, where wide East Asian characters take two. Wrap splits text into pieces and breaks
 * lines so that closing punctuation never starts a line.
 */
#include "cli/console_text.h"

#include <cstdio>
#include <vector>

#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

// Formats one byte or code into a small buffer, for example 0x1b with "\\x%02x" gives "\x1b".
std::string Hex(const char* format, unsigned int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Escaped(std::string_view text, bool keepLines) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            shown += Hex("\\x%02x", c);
            ++i;
            continue;
        }
        if (length == 1) {
            if ((c < 0x20 || c == 0x7F) && !(keepLines && (c == '\n' || c == '\t'))) {
                shown += Hex("\\x%02x", c);
            } else {
                shown += static_cast<char>(c);
            }
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            shown += Hex("\\u%04x", static_cast<unsigned char>(text[i + 1]));
        } else {
            shown.append(text, i, length);
        }
        i += length;
    }
    return shown;
}

unsigned int CodePoint(std::string_view utf8, std::size_t i, std::size_t length) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (length == 1) return lead;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é", C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    unsigned int code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    return code;
}

// East Asian wide and full-width characters, enough for Chinese text and its punctuation.
bool Wide(unsigned int code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
           (code >= 0x3041 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7A3) ||
           (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
           (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) ||
           (code >= 0x20000 && code <= 0x3FFFD);
}

// Closing punctuation that a line may not start with.
bool Closing(unsigned int code) {
    switch (code) {
        case 0x3001:  // 、
        case 0x3002:  // 。
        case 0xFF0C:  // ，
        case 0xFF1A:  // ：
        case 0xFF1B:  // ；
        case 0xFF09:  // ）
        case 0xFF01:  // ！
        case 0xFF1F:  // ？
        case 0x2026:  // …
        case 0x300D:  // 」
            return true;
        default:
            return false;
    }
}

// One unit of wrapping: a narrow word or a single wide character, with its width in columns.
struct Piece {
    std::string text;
    int width = 0;
    bool spaceBefore = false;  // a blank separates it from the piece before
    bool glued = false;        // may not start a line
};

// Words of ASCII (and other narrow characters) and single wide characters.
std::vector<Piece> Pieces(std::string_view utf8) {
    std::vector<Piece> pieces;
    bool space = false;
    bool inWord = false;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = Utf8SequenceLength(utf8, i);
        // An invalid byte counts as one narrow character, so the loop always advances.
        if (length == 0) length = 1;
        const unsigned int code = CodePoint(utf8, i, length);
        // Spaces and newlines only separate pieces and are never kept; Wrap puts single spaces
        // back.
        if (code == ' ' || code == '\n') {
            space = true;
            inWord = false;
        } else if (Wide(code)) {
            pieces.push_back({std::string(utf8.substr(i, length)), 2, space, Closing(code)});
            space = false;
            inWord = false;
        } else {
            // A narrow character right after a wide one continues no word but sticks to it
            // when it is punctuation.
            if (!inWord) {
                // Only the first character of a narrow word is checked, so "中文," glues "," to "文",
                // while "中文 ," does not glue.
                const bool punctuation =
                    code == ',' || code == '.' || code == ')' || code == ';' || code == ':';
                pieces.push_back({"", 0, space, punctuation && !space});
                inWord = true;
            }
            pieces.back().text.append(utf8, i, length);
            pieces.back().width += 1;
            space = false;
        }
        i += length;
    }
    return pieces;
}

}  // namespace

std::string Shown(std::string_view text) { return Escaped(text, false); }

std::string ShownKeepingLines(std::string_view text) { return Escaped(text, true); }

std::string ForConsole(const std::string& utf8, Encoding console) {
    return console == Encoding::Gbk ? Utf8ToGbk(utf8) : utf8;
}

std::string ErrorLine(const std::string& utf8, Encoding console) {
    return "chengyi-cli: " + ForConsole(utf8, console) + "\n";
}

// Invalid bytes count as one column each; wide code points count as two.
int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = Utf8SequenceLength(utf8, i);
        if (length == 0) length = 1;
        width += Wide(CodePoint(utf8, i, length)) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string FitWidth(std::string_view utf8, int columns) {
    int width = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t length = Utf8SequenceLength(utf8, i);
        if (length == 0) length = 1;
        const int w = Wide(CodePoint(utf8, i, length)) ? 2 : 1;
        // Stops before a character that would pass the limit, so "ab中" fitted to 3 columns gives
        // "ab".
        if (width + w > columns) break;
        width += w;
        i += length;
    }
    return std::string(utf8.substr(0, i));
}

// Breaks only between pieces; a group wider than the line still goes alone on a fresh line. With
// indent 2 and width 6, "你好，世" gives "你" at column 4, then "好，" (width 4) moves to a new line, and
// "世" to another.
std::string Wrap(std::string_view utf8, int indent, int width) {
    const std::vector<Piece> pieces = Pieces(utf8);
    std::string out;
    int column = indent;
    bool lineEmpty = true;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        // A piece goes with those glued to it.
        std::size_t end = p + 1;
        int groupWidth = pieces[p].width;
        // Gathers the following pieces that may not start a line, so that they move together with
        // this one.
        while (end < pieces.size() && pieces[end].glued && !pieces[end].spaceBefore) {
            groupWidth += pieces[end].width;
            ++end;
        }
        // No blank is put at the start of a line, even where the text had one.
        const int gap = !lineEmpty && pieces[p].spaceBefore ? 1 : 0;
        if (!lineEmpty && column + gap + groupWidth > width) {
            out += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty && pieces[p].spaceBefore) {
            out += ' ';
            ++column;
        }
        for (std::size_t k = p; k < end; ++k) out += pieces[k].text;
        column += groupWidth;
        lineEmpty = false;
        // Skips past the pieces already written with this group.
        p = end - 1;
    }
    // The result always ends in a newline, even for empty input.
    return out + "\n";
}

// The description is converted from GBK and escaped, then followed by the failure's code in
// brackets.
std::string FailureLine(const Failure& failure) {
    return Shown(GbkToUtf8(DescribeFailure(failure))) + " [" + FailureCode(failure.kind) + "]";
}

std::string Grouped(std::size_t count) {
    std::string digits = std::to_string(count);
    // Commas are inserted from the right: 1234567 becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string Decimal(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}
