#include "json/long_member.h"

namespace {

// Reads the top level of an object: its members' names and values, skipping over what nested
// values hold.
class TopLevel {
public:
    explicit TopLevel(std::string_view json) : json(json) {}

    // Skips the white space that JSON allows between tokens.
    void SkipBlanks() {
        while (at < json.size() &&
               (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r')) {
            ++at;
        }
    }

    // Takes `c` when it comes next.
    bool Take(char c) {
        if (at >= json.size() || json[at] != c) return false;
        ++at;
        return true;
    }

    bool AtEnd() const { return at == json.size(); }
    bool Next(char c) const { return at < json.size() && json[at] == c; }
    std::size_t Position() const { return at; }

    // Skips a string literal, quotes included; false when it has no end.
    bool SkipString() {
        if (!Take('"')) return false;
        while (at < json.size()) {
            const char c = json[at++];
            if (c == '"') return true;
            if (c == '\\') ++at;  // the escaped character, which may be a quote
        }
        return false;
    }

    // Skips an array or object, with everything in it; false when it has no end.
    bool SkipNested() {
        std::size_t depth = 0;
        while (at < json.size()) {
            const char c = json[at];
            if (c == '"') {
                if (!SkipString()) return false;
                continue;
            }
            ++at;
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') {
                if (depth == 0) return false;
                if (--depth == 0) return true;
            }
        }
        return false;
    }

    // Skips a number or a name (true, false, null): everything up to what may follow a value.
    bool SkipPlain() {
        const std::size_t start = at;
        while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != ' ' &&
               json[at] != '\t' && json[at] != '\n' && json[at] != '\r') {
            const char c = json[at];
            if (c == '"' || c == '[' || c == '{' || c == ']' || c == ':') return false;
            ++at;
        }
        return at > start;
    }

private:
    std::string_view json;
    std::size_t at = 0;
};

}  // namespace

std::optional<LongMember> FindLongMember(std::string_view json, std::size_t minimum) {
    TopLevel text(json);
    std::optional<LongMember> longest;
    std::size_t members = 0;
    text.SkipBlanks();
    if (!text.Take('{')) return std::nullopt;
    text.SkipBlanks();
    if (!text.Take('}')) {
        for (;;) {
            text.SkipBlanks();
            const std::size_t nameBegin = text.Position();
            if (!text.SkipString()) return std::nullopt;
            const std::size_t nameEnd = text.Position();
            text.SkipBlanks();
            if (!text.Take(':')) return std::nullopt;
            text.SkipBlanks();
            const std::size_t valueBegin = text.Position();
            if (text.Next('"')) {
                if (!text.SkipString()) return std::nullopt;
                const std::size_t valueEnd = text.Position();
                const std::size_t length = valueEnd - valueBegin;
                if (length >= minimum &&
                    (!longest || length > longest->valueEnd - longest->valueBegin)) {
                    longest = LongMember{nameBegin, nameEnd, valueBegin, valueEnd, 0};
                }
            } else if (text.Next('[') || text.Next('{')) {
                if (!text.SkipNested()) return std::nullopt;
            } else if (!text.SkipPlain()) {
                return std::nullopt;
            }
            ++members;
            text.SkipBlanks();
            if (text.Take('}')) break;
            if (!text.Take(',')) return std::nullopt;
        }
    }
    text.SkipBlanks();
    if (!text.AtEnd() || !longest) return std::nullopt;
    longest->members = members;
    return longest;
}
