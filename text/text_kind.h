// Telling text from what is not: whether bytes read from a file are UTF-8, GBK or neither.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `bytes` are well-formed UTF-8: no stray continuation byte, no cut sequence, no
// overlong form, no surrogate and nothing above U+10FFFF. The empty text is.
bool IsUtf8(std::string_view bytes);

// True when `bytes` are well-formed GBK (code page 936): single bytes 00 to 80, and pairs of a
// lead byte 81 to FE with a trail byte 40 to 7E or 80 to FE. The empty text is.
bool IsGbk(std::string_view bytes);

// What a file's bytes hold, in the order the questions are asked.
enum class TextKind {
    Empty,    // no byte at all
    Binary,   // a zero byte within the first kBinaryProbe bytes: an image, an archive, a program
    Utf8,     // well-formed UTF-8 (plain ASCII among it)
    Gbk,      // not UTF-8, well-formed GBK
    Invalid,  // neither
};

// How far a zero byte marks a file as no text, as version-control tools look.
inline constexpr std::size_t kBinaryProbe = 8192;

TextKind KindOfText(std::string_view bytes);

// The length of the UTF-8 sequence that starts at `bytes[i]`, or 0 when no well-formed one
// does.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t i);

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF; a surrogate's three bytes
// as they come) to `out`.
void AppendUtf8(char32_t code, std::string& out);
