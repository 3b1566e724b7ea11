// Where a JSON text that is an object holds a long string as the value of one of its members.
//
// A reply is an object whose rewritten text, one string, makes up nearly all of it. Read whole,
// the engine holds the text, the string as it is being decoded and the finished string at once:
// three times the reply. Knowing where that string lies lets the engine read it apart from the
// rest, so that the reply and the string are held at most twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The member of an object whose value is its longest string literal.
struct LongMember {
    std::size_t nameBegin = 0;  // the member's name literal, quotes included
    std::size_t nameEnd = 0;
    std::size_t valueBegin = 0;  // the value's literal, quotes included
    std::size_t valueEnd = 0;
    std::size_t members = 0;  // the members the object lists, a name listed twice counted twice
};

// The member of the object that `json` is whose value is the longest string literal, when that
// literal takes at least `minimum` bytes. Nullopt when the text is not an object in the form of
// JSON at its top level (what lies inside nested values is not looked at) or no value of it is
// that long. The literals' contents are not checked.
std::optional<LongMember> FindLongMember(std::string_view json, std::size_t minimum);
