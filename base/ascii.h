// ASCII letters compared without case, and blanks trimmed, over byte strings. Only the 26 ASCII
// letters fold; every other byte, including both bytes of a GBK character and bytes >= 0x80,
// compares as it is, so these never depend on the C locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// `c` with an ASCII upper-case letter turned into lower case; any other byte unchanged.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` hold the same bytes with ASCII letters compared without case.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Whether `text` begins with `prefix`, ASCII letters compared without case.
constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Whether `c` is a blank: a space or a horizontal tab (the white space inside a header line).
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without its leading blanks.
constexpr std::string_view TrimLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// `text` without its trailing blanks.
constexpr std::string_view TrimTrailingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// `text` without its leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view text) {
    return TrimTrailingBlanks(TrimLeadingBlanks(text));
}

}  // namespace base
