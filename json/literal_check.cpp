#include "json/literal_check.h"

#include <cstddef>
#include <vector>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Names are ASCII only: a byte of a multi-byte character could be white space to the engine
// and so join two names into an expression such as "new Date".
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c); }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The letter after a leading 0 that starts a hexadecimal, octal or binary number.
bool IsRadixLetter(char c) {
    return c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == 'b' || c == 'B';
}

// The names that stand for values rather than for objects of the global scope. Any other bare
// name could be a function, and a function in the value runs whenever a later read converts or
// stringifies the value (as toJSON or toString), with arguments that the reply chose.
bool IsValueName(const Text& name) {
    return name == "NaN" || name == "Infinity" || name == "undefined" || name == "true" ||
           name == "false" || name == "null";
}

// Reads the tokens of a literal from the start of a text.
class Scanner {
public:
    explicit Scanner(const Text& text) : text(text) {}

    bool AtEnd() const { return pos >= text.size(); }
    char Peek() const { return AtEnd() ? '\0' : text[pos]; }

    void SkipSpace() {
        while (!AtEnd() && IsSpace(text[pos])) ++pos;
    }

    bool Take(char c) {
        if (AtEnd() || text[pos] != c) return false;
        ++pos;
        return true;
    }

    // A string in the quotes it starts with. False when it does not close on its own line.
    bool String() {
        const char quote = text[pos++];
        while (!AtEnd()) {
            const char c = text[pos++];
            if (c == quote) return true;
            if (c == '\n' || c == '\r') return false;
            if (c == '\\') {
                if (AtEnd() || text[pos] == '\n' || text[pos] == '\r') return false;
                ++pos;
            }
        }
        return false;
    }

    // Skips the characters that `is` accepts; true when there was at least one.
    bool Digits(bool (*is)(char)) {
        const std::size_t start = pos;
        while (!AtEnd() && is(text[pos])) ++pos;
        return pos > start;
    }

    Text Name() {
        const std::size_t start = pos;
        while (!AtEnd() && IsNamePart(text[pos])) ++pos;
        return text.substr(start, pos - start);
    }

    // A number with an optional sign: decimal digits with an optional point, fraction and
    // exponent; 0x, 0o or 0b followed by digits; or the names Infinity and NaN. It reads no
    // further than the number's own characters, so that whatever follows ("1..constructor",
    // "1.5.toFixed") is left to the caller, which refuses it. Whether the digits suit their base
    // is the engine's to find out; none of them runs code.
    bool Number() {
        if (!Take('+')) Take('-');
        if (IsNameStart(Peek())) {
            const Text name = Name();
            return name == "Infinity" || name == "NaN";
        }
        if (Peek() == '0' && pos + 1 < text.size() && IsRadixLetter(text[pos + 1])) {
            pos += 2;
            return Digits(IsHexDigit);
        }
        bool digits = Digits(IsDigit);
        if (Take('.')) digits = Digits(IsDigit) || digits;
        if (!digits) return false;
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            return Digits(IsDigit);
        }
        return true;
    }

private:
    const Text& text;
    std::size_t pos = 0;
};

// The deepest nesting of objects and arrays taken: as deep as the engine reads and writes JSON,
// so that every value taken can be written back as JSON text.
constexpr std::size_t kMaxDepth = 1000;

// Where the scan stands: before a value, before an array element (where a comma leaves a
// hole and a bracket closes the array), before a member name (where a brace closes the object),
// or after a value.
enum class At { kValue, kElement, kName, kAfterValue };

}  // namespace

bool IsDataLiteral(const Text& script) {
    Scanner scan(script);
    std::vector<char> open;  // the brackets of the containers entered and not yet closed
    At at = At::kValue;
    for (;;) {
        scan.SkipSpace();
        switch (at) {
            case At::kElement:
                if (scan.Take(']')) {
                    open.pop_back();
                    at = At::kAfterValue;
                    continue;
                }
                if (scan.Take(',')) continue;
                [[fallthrough]];
            case At::kValue: {
                const char c = scan.Peek();
                if (c == '{' || c == '[') {
                    if (open.size() == kMaxDepth) return false;
                    scan.Take(c);
                    open.push_back(c);
                    at = c == '{' ? At::kName : At::kElement;
                    continue;
                }
                if (c == '\'' || c == '"') {
                    if (open.empty() || !scan.String()) return false;
                } else if (IsNameStart(c)) {
                    if (!IsValueName(scan.Name())) return false;
                } else if (!scan.Number()) {
                    return false;
                }
                at = At::kAfterValue;
                continue;
            }
            case At::kName: {
                if (scan.Take('}')) {
                    open.pop_back();
                    at = At::kAfterValue;
                    continue;
                }
                const char c = scan.Peek();
                if (c == '\'' || c == '"') {
                    if (!scan.String()) return false;
                } else if (IsNameStart(c)) {
                    scan.Name();
                } else if (!IsDigit(c) || !scan.Number()) {
                    return false;
                }
                scan.SkipSpace();
                if (!scan.Take(':')) return false;
                at = At::kValue;
                continue;
            }
            case At::kAfterValue:
                if (open.empty()) return scan.AtEnd();
                if (scan.Take(',')) {
                    at = open.back() == '{' ? At::kName : At::kElement;
                    continue;
                }
                if (!scan.Take(open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
                continue;
        }
    }
}
