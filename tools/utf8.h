// What the stand-in service needs to know about UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace standin {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no truncated
// sequences, no overlong forms, no surrogates and nothing beyond U+10FFFF. The client's own
// rule (IsUtf8), so that both ends of the wire agree on what UTF-8 is.
bool IsValidUtf8(std::string_view bytes);

// The length in bytes of the character that begins with `lead` in well-formed UTF-8.
constexpr std::size_t Utf8Length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The number of characters of well-formed UTF-8 `text`.
std::size_t CountCharacters(std::string_view text);

}  // namespace standin
