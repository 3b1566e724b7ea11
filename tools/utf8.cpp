/*
 * Checks UTF-8 by the client's rule and counts characters by their lead bytes.
 */
#include "tools/utf8.h"

#include "text/text_kind.h"

namespace standin {

bool IsValidUtf8(std::string_view bytes) { return ::IsUtf8(bytes); }

std::size_t CountCharacters(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes (10xxxxxx) add nothing, so C3 A9 counts once.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace standin
