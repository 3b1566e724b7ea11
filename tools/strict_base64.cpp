/*
 * Decodes standard Base64 by looking each character up in a 256-entry table built at compile time,
 * shifting six bits per character into an accumulator and emitting a byte whenever eight or more
 * are held. A wrong length, a character outside the alphabet or nonzero leftover bits gives
 * nullopt instead of bytes.
 */
#include "tools/strict_base64.h"

#include <array>
#include <cstdint>

namespace standin {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

// Every byte value outside the alphabet, "=" included, maps to kInvalid; each alphabet character
// maps to its index, 0 to 63.
constexpr std::array<std::uint8_t, 256> MakeValues() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

}  // namespace

std::optional<std::string> DecodeBase64Strict(std::string_view encoded) {
    if (encoded.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!encoded.empty() && encoded.back() == '=') {
        // The length is a multiple of four, so a non-empty text has at least four characters and
        // the look two places back stays in range.
        padding = encoded[encoded.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t digits = encoded.size() - padding;

    std::string bytes;
    bytes.reserve(encoded.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        // "=" before the padding also lands here: it is outside the alphabet.
        const std::uint8_t value = kValues[static_cast<unsigned char>(encoded[i])];
        if (value == kInvalid) return std::nullopt;
        // Old bits shift out of the 32-bit accumulator without harm, since only the low held + 8
        // are read; three digits, for example, give 18 bits, two bytes and 2 bits left over.
        bits = (bits << 6) | value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // One padding character leaves 2 bits over, two leave 4: a canonical encoder zeroes them.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
    return bytes;
}

}  // namespace standin
