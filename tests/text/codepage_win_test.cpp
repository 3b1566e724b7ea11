// The Windows build's code page 936 against the ICU build's: the reference that
// codepage_reference writes on Linux (CHENGYI_CP936_REFERENCE names its file) for every one-
// and two-byte sequence and every code point of the BMP. The conversions must give the same
// bytes, malformed input and characters without a mapping included; the system's own strict
// conversions are compared too, and their differences printed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

// Turns a hex field of the reference file back into bytes, two digits per byte, so "D6D0" gives
// two bytes; "-" is the file's mark for no bytes, and an odd last digit is dropped because the
// loop needs both digits of a pair.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Writes each byte as two upper-case hex digits, so results compare as text with the reference
// fields; an empty result is written "-", the same mark Unhex reads.
std::string Hex(std::string_view bytes) {
    if (bytes.empty()) return "-";
    std::string hex;
    char buffer[4];
    for (char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
        hex += buffer;
    }
    return hex;
}

// Four upper-case hex digits per UTF-16 unit; a count of zero or less, which is what
// MultiByteToWideChar returns on failure, is written "-".
std::string HexUnits(const wchar_t* units, int count) {
    if (count <= 0) return "-";
    std::string hex;
    char buffer[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(units[i]));
        hex += buffer;
    }
    return hex;
}

// The system's strict decoding of `bytes` in code page 936 ("-" for an error).
std::string SystemStrictDecode(const std::string& bytes) {
    wchar_t units[8];
    // With MB_ERR_INVALID_CHARS the call returns 0 for malformed input, and also when the result
    // would not fit in the eight units, so both print as "-".
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), units, 8);
    return HexUnits(units, n);
}

// The system's encoding of `unit` in code page 936 without best fit ("-" where it has none).
std::string SystemStrictEncode(wchar_t unit) {
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, sizeof bytes,
                                      nullptr, &usedDefault);
    // The call can succeed and still have put in its default character; usedDefault tells that
    // case apart, so a character without a mapping also counts as "-".
    if (n <= 0 || usedDefault) return "-";
    return Hex(std::string_view(bytes, static_cast<size_t>(n)));
}

// The system's encoding of `unit` in code page 936 with its best-fit mappings ("3F" where it
// has none: its default character).
std::string SystemBestFitEncode(wchar_t unit) {
    char bytes[8];
    const int n = WideCharToMultiByte(936, 0, &unit, 1, bytes, sizeof bytes, nullptr, nullptr);
    // A failed call returns 0, so the length is kept at zero or more and an empty result prints as
    // "-".
    return Hex(std::string_view(bytes, static_cast<size_t>(n > 0 ? n : 0)));
}

std::string Utf8Of(char32_t c) {
    std::string utf8;
    AppendUtf8(c, utf8);
    return utf8;
}

TEST(CodePageAgainstIcu, EverySequenceAndCodePoint) {
    const char* path = std::getenv("CHENGYI_CP936_REFERENCE");
    ASSERT_NE(path, nullptr) << "CHENGYI_CP936_REFERENCE names no reference file";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // A two-byte sequence and its UTF-8 form that are placed after the sequence under test, so a
    // malformed or cut key must not swallow or change the character that follows it.
    const std::string chinese = "\xD6\xD0";
    const std::string chineseUtf8 = "\xE4\xB8\xAD";
    int sequences = 0, strictSame = 0, decodingDiffers = 0;
    int codePoints = 0, bmpCodePoints = 0, strictEncodingSame = 0, bestFitSame = 0;
    int encodingDiffers = 0, utf8Sequences = 0, utf8Differs = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, key, strict, alone, between, before;
        // Every line holds a kind and a key, then three results: the strict one, the key alone,
        // and the key between ASCII letters; "D" lines also hold a fourth, the key before the
        // two-byte sequence.
        fields >> kind >> key >> strict >> alone >> between;
        if (kind == "D") {
            fields >> before;
            ++sequences;
            const std::string bytes = Unhex(key);
            const std::string system = SystemStrictDecode(bytes);
            if (system == strict) {
                ++strictSame;
            } else if (sequences - strictSame <= 300) {
                std::printf("strict decoding of %s: ICU %s, system %s\n", key.c_str(),
                            strict.c_str(), system.c_str());
            }
            const bool same = Hex(GbkToUtf8(bytes)) == alone &&
                              Hex(GbkToUtf8("a" + bytes + "b")) == between &&
                              Hex(GbkToUtf8(bytes + chinese)) == before;
            if (!same && ++decodingDiffers <= 20) ADD_FAILURE() << "decoding of " << key;
        } else if (kind == "E") {
            ++codePoints;
            const auto c = static_cast<char32_t>(std::stoul(key, nullptr, 16));
            // The system calls take one UTF-16 unit, so only BMP code points go to them; every
            // code point still goes through Utf8ToGbk below.
            if (c <= 0xFFFF) {
                ++bmpCodePoints;
                const std::string system = SystemStrictEncode(static_cast<wchar_t>(c));
                if (system == strict) {
                    ++strictEncodingSame;
                } else {
                    std::printf("strict encoding of U+%s: ICU %s, system %s\n", key.c_str(),
                                strict.c_str(), system.c_str());
                }
                // Only counted, never failed: the system's best fit is compared with the
                // reference's own fallbacks.
                if (SystemBestFitEncode(static_cast<wchar_t>(c)) == alone) ++bestFitSame;
            }
            const std::string utf8 = Utf8Of(c);
            const bool same = Hex(Utf8ToGbk(utf8)) == alone &&
                              Hex(Utf8ToGbk("a" + utf8 + chineseUtf8)) == between;
            if (!same && ++encodingDiffers <= 20) {
                ADD_FAILURE() << "encoding of U+" << key << ": ICU " << alone << ", here "
                              << Hex(Utf8ToGbk(utf8));
            }
        } else if (kind == "U") {
            ++utf8Sequences;
            const std::string bytes = Unhex(key);
            const bool same = Hex(Utf8ToGbk(bytes)) == strict &&
                              Hex(Utf8ToGbk("a" + bytes + chineseUtf8)) == alone;
            if (!same && ++utf8Differs <= 20) {
                ADD_FAILURE() << "UTF-8 " << key << ": ICU " << strict << ", here "
                              << Hex(Utf8ToGbk(bytes));
            }
        }
    }
    std::printf("strict decoding: the system agrees with ICU on %d of %d sequences\n", strictSame,
                sequences);
    std::printf("strict encoding: the system agrees with ICU on %d of %d code points\n",
                strictEncodingSame, bmpCodePoints);
    std::printf("best-fit encoding: the system agrees with ICU's fallbacks on %d of %d\n",
                bestFitSame, bmpCodePoints);
    std::printf("conversions compared: %d GBK sequences, %d code points, %d UTF-8 sequences\n",
                sequences, codePoints, utf8Sequences);
    // The reference must hold exactly 255 × 256 = 65280 byte sequences.
    EXPECT_EQ(sequences, 255 * 256);
    // 0xFFFF − 0x800 = 65535 − 2048 = 63487 BMP code points reach the system calls.
    EXPECT_EQ(bmpCodePoints, 0xFFFF - 0x800);
    EXPECT_GT(utf8Sequences, 255 * 256);
    EXPECT_EQ(decodingDiffers, 0);
    EXPECT_EQ(encodingDiffers, 0);
    EXPECT_EQ(utf8Differs, 0);
}

}  // namespace
