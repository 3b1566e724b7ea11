// Composing the stand-in service's JSON replies.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace standin {

// Appends `text` as a JSON string: the quote, the backslash and every control character are
// escaped, all other bytes (UTF-8 included) are written as they are.
void AppendJsonString(std::string& out, std::string_view text);

// A JSON object of string members, in the order given.
std::string JsonObjectOf(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace standin
