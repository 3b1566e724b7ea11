// Code-page conversion both ways on arbitrary bytes. The first byte chooses the code page
// (system, GBK, UTF-8 or one this program does not know); the rest is the text or the UTF-16
// units. The GBK and UTF-8 conversions must give what ICU alone gives.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "text/codepage.h"
#include "text/codepage_icu.h"

namespace {

constexpr int kCodePages[] = {0, 936, 65001, 12345};

// The text up to its first NUL, as the conversions read it.
Text UpToNul(const Text& text) { return text.substr(0, text.find('\0')); }

// True when `text` is well-formed UTF-8 (no stray, truncated or overlong sequences, no
// surrogates, nothing past U+10FFFF).
bool IsUtf8(const Text& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            i += 1;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char t = text[i + k];
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int codePage = kCodePages[data[0] % 4];
    const Text text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Bytes bytes(data + 1, data + size);

    // UTF-16 comes in whole units ended by a zero unit.
    const Bytes wide = TextToWide(text, codePage);
    FUZZ_CHECK(wide.size() >= 2 && wide.size() % 2 == 0);
    FUZZ_CHECK(wide[wide.size() - 2] == 0 && wide[wide.size() - 1] == 0);
    const Text back = WideToText(wide, codePage);
    FUZZ_CHECK(back.find('\0') == Text::npos);
    if (codePage == 12345) FUZZ_CHECK(back.empty());
    // Well-formed UTF-8 goes to UTF-16 and back unchanged.
    const Text read = UpToNul(text);
    if (codePage == 65001 && IsUtf8(read)) FUZZ_CHECK(back == read);

    FUZZ_CHECK(WideToText(bytes, codePage).find('\0') == Text::npos);

    // GBK to UTF-8 always gives well-formed UTF-8, and a text that came back from UTF-8 makes
    // the same round again unchanged.
    const Text utf8 = GbkToUtf8(text);
    FUZZ_CHECK(IsUtf8(utf8));
    const Text gbk = Utf8ToGbk(utf8);
    FUZZ_CHECK(Utf8ToGbk(GbkToUtf8(gbk)) == gbk);
    // ASCII passes both ways unchanged.
    bool ascii = true;
    for (char c : read) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) FUZZ_CHECK(utf8 == read && gbk == read);

    const Text fromUtf8 = Utf8ToGbk(text);
    FUZZ_CHECK(fromUtf8.find('\0') == Text::npos);

    // Whatever path a text takes, the result is ICU's.
    FUZZ_CHECK(utf8 == IcuGbkToUtf8(read));
    FUZZ_CHECK(fromUtf8 == IcuUtf8ToGbk(read));
    return 0;
}
