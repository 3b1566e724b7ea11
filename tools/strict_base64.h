// Decoding of canonical Base64, as the signed article form carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The bytes that `encoded` stands for in the standard alphabet with "=" padding, or nullopt
// when it is not canonical: a length that is no multiple of four, any character outside the
// alphabet (blanks and line breaks included), "=" anywhere but in the last two places, or
// padding whose unused bits are not zero. The empty text decodes to no bytes.
std::optional<std::string> DecodeBase64Strict(std::string_view encoded);

}  // namespace standin
