// Writes what the ICU build's code page 936 gives for every one- and two-byte sequence and every
// code point of the BMP, for the Windows build's test (codepage_win_test.cpp) to compare its
// own conversions with:
//
//   codepage_reference FILE
//
// Lines, fields separated by one space, bytes and UTF-16 units in hexadecimal ("-" for none):
//   D <bytes> <ICU's strict decoding> <GbkToUtf8 alone> <of "a" bytes "b"> <of bytes "中">
//   E <code point> <ICU's strict encoding> <Utf8ToGbk alone> <of "a" character "中">
//   U <bytes> <Utf8ToGbk alone> <of "a" bytes "中">
// Strict means without fallbacks and without substitution: "-" where ICU reports an error. E
// lines cover the BMP and a sample beyond it with every default-ignorable code point there; U
// lines every one- and two-byte sequence read as UTF-8 and the three- and four-byte sequences
// that start as a longer character does, malformed ones among them.
#include <unicode/ucnv.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string Hex(std::string_view bytes) {
    if (bytes.empty()) return "-";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string HexUnits(std::u16string_view units) {
    if (units.empty()) return "-";
    std::string hex;
    char buffer[8];
    for (char16_t u : units) {
        std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(u));
        hex += buffer;
    }
    return hex;
}

std::string Utf8Of(char32_t c) {
    std::string utf8;
    AppendUtf8(c, utf8);
    return utf8;
}

// ICU's strict decoding of `bytes`, or nothing ("-") on an error.
std::string StrictDecode(UConverter* gbk, const std::string& bytes) {
    std::u16string units(bytes.size() + 2, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(gbk);
    const int32_t n = ucnv_toUChars(gbk, units.data(), static_cast<int32_t>(units.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return "-";
    units.resize(static_cast<size_t>(n));
    return HexUnits(units);
}

std::string StrictEncode(UConverter* gbk, char32_t c) {
    std::u16string units;
    if (c < 0x10000) {
        units += static_cast<char16_t>(c);
    } else {
        units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    char bytes[8];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(gbk);
    const int32_t n = ucnv_fromUChars(gbk, bytes, sizeof bytes, units.data(),
                                      static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) return "-";
    return Hex(std::string_view(bytes, static_cast<size_t>(n)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: codepage_reference FILE\n");
        return 2;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> gbk(ucnv_open("GBK", &status));
    if (U_FAILURE(status)) return 1;
    ucnv_setFallback(gbk.get(), false);
    ucnv_setToUCallBack(gbk.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(gbk.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return 1;

    std::ofstream out(argv[1], std::ios::binary);
    const std::string chinese = "\xD6\xD0";  // 中 in GBK
    for (int lead = 1; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            std::string bytes(1, static_cast<char>(lead));
            if (trail != 0) bytes += static_cast<char>(trail);
            out << "D " << Hex(bytes) << ' ' << StrictDecode(gbk.get(), bytes) << ' '
                << Hex(GbkToUtf8(bytes)) << ' ' << Hex(GbkToUtf8("a" + bytes + "b")) << ' '
                << Hex(GbkToUtf8(bytes + chinese)) << '\n';
        }
    }
    const std::string chineseUtf8 = "\xE4\xB8\xAD";
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool ignorable = (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
                               (c >= 0xE0000 && c <= 0xE0FFF);
        if (c > 0xFFFF && c % 0x101 != 0 && !ignorable) continue;
        const std::string utf8 = Utf8Of(c);
        char key[16];
        std::snprintf(key, sizeof key, "%04X", static_cast<unsigned>(c));
        out << "E " << key << ' ' << StrictEncode(gbk.get(), c) << ' ' << Hex(Utf8ToGbk(utf8))
            << ' ' << Hex(Utf8ToGbk("a" + utf8 + chineseUtf8)) << '\n';
    }
    const auto writeUtf8 = [&](const std::string& bytes) {
        out << "U " << Hex(bytes) << ' ' << Hex(Utf8ToGbk(bytes)) << ' '
            << Hex(Utf8ToGbk("a" + bytes + chineseUtf8)) << '\n';
    };
    for (int lead = 1; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            std::string bytes(1, static_cast<char>(lead));
            if (second != 0) bytes += static_cast<char>(second);
            writeUtf8(bytes);
        }
    }
    // Longer sequences: each lead of one, a second byte from around every range that one of
    // them allows, then bytes that continue it or end it.
    const int seconds[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const int laters[] = {0x41, 0x80, 0xBF, 0xC0};
    for (int lead = 0xE0; lead <= 0xF7; ++lead) {
        for (int second : seconds) {
            for (int third : laters) {
                const std::string bytes{static_cast<char>(lead), static_cast<char>(second),
                                        static_cast<char>(third)};
                writeUtf8(bytes);
                if (lead >= 0xF0) {
                    for (int fourth : laters) writeUtf8(bytes + static_cast<char>(fourth));
                }
            }
        }
    }
    return out.good() ? 0 : 1;
}
