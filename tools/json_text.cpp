/*
 * Writes JSON text by hand: AppendJsonString quotes and escapes one string, and JsonObjectOf joins
 * name-value pairs with it into a flat object.
 */
#include "tools/json_text.h"

namespace standin {

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Reserves only the unescaped size plus the quotes; escapes can grow it further.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string JsonObjectOf(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        // "{" alone has size 1, so the comma goes only before the second member onward.
        if (out.size() > 1) out += ',';
        AppendJsonString(out, name);
        out += ':';
        AppendJsonString(out, value);
    }
    out += '}';
    return out;
}

}  // namespace standin
