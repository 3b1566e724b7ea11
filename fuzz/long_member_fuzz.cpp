// Finding the long string member of a JSON object, on which reading a large reply apart from its
// rewritten text relies. Whatever the text, the places found are literals inside it. Where the
// engine reads the text as an object, reading it with that member's value as null gives the same
// members, in the same number, and the member's literal alone gives its value: so a reply read
// in two parts is the reply read whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/long_member.h"
#include "json/script_engine.h"

namespace {

// Whether `literal` is one whole string literal: quotes at both ends and none unescaped within.
bool IsOneLiteral(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] == '\\') {
            ++i;
            if (i + 1 == literal.size()) return false;  // the closing quote was escaped
        } else if (literal[i] == '"') {
            return false;
        }
    }
    return true;
}

// The two reads agree, as the engine sees them. Reads that the engine refuses prove nothing:
// the reader then takes the whole text as usual.
void CheckAgainstTheEngine(const Text& json, const LongMember& member) {
    const std::unique_ptr<ScriptEngine> engine = ScriptEngine::Create();
    if (!engine) return;
    const std::string_view text(json);
    Text whole = json;
    Text rest =
        Text(text.substr(0, member.valueBegin)) + "null" + Text(text.substr(member.valueEnd));
    Text name(text.substr(member.nameBegin, member.nameEnd - member.nameBegin));
    Text value(text.substr(member.valueBegin, member.valueEnd - member.valueBegin));
    if (!engine->ReadUtf8Json("whole", whole) || !engine->ReadUtf8Json("rest", rest)) return;
    FUZZ_CHECK(engine->ReadUtf8Json("name", name) && engine->ReadUtf8Json("value", value));
    if (!engine->EvalBoolean("typeof whole === 'object' && whole !== null && "
                             "!Array.isArray(whole)")) {
        return;
    }
    // Fewer members than listed: a name came twice, which sends the reader to the whole text.
    const Text count = engine->EvalText("String(Object.keys(rest).length)");
    if (count != std::to_string(member.members)) return;
    FUZZ_CHECK(engine->EvalBoolean("Object.keys(whole).length === Object.keys(rest).length"));
    FUZZ_CHECK(
        engine->EvalBoolean("Object.prototype.hasOwnProperty.call(rest, name) && "
                            "rest[name] === null && whole[name] === value"));
    FUZZ_CHECK(
        engine->EvalBoolean("Object.keys(whole).every(function (k) { return k === name || "
                            "JSON.stringify(whole[k]) === JSON.stringify(rest[k]); })"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Text json(reinterpret_cast<const char*>(data), size);
    const std::optional<LongMember> member = FindLongMember(json, 0);
    if (!member) {
        // A text with no string member of any length has none of a given length either.
        FUZZ_CHECK(!FindLongMember(json, 1).has_value());
        return 0;
    }
    FUZZ_CHECK(member->nameBegin < member->nameEnd && member->nameEnd < member->valueBegin &&
               member->valueBegin < member->valueEnd && member->valueEnd <= json.size());
    FUZZ_CHECK(member->members >= 1);
    const std::string_view text(json);
    FUZZ_CHECK(IsOneLiteral(text.substr(member->nameBegin, member->nameEnd - member->nameBegin)));
    FUZZ_CHECK(
        IsOneLiteral(text.substr(member->valueBegin, member->valueEnd - member->valueBegin)));
    // The longest literal is found whatever the minimum, up to its own length.
    const std::size_t length = member->valueEnd - member->valueBegin;
    const std::optional<LongMember> atLength = FindLongMember(json, length);
    FUZZ_CHECK(atLength && atLength->valueBegin == member->valueBegin &&
               atLength->members == member->members);
    FUZZ_CHECK(!FindLongMember(json, length + 1).has_value());
    CheckAgainstTheEngine(json, *member);
    return 0;
}
