#include "text/codepage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text/codepage_icu.h"
#include "text/wide_units.h"

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's name "GBK" opens the windows-936-2000 table, the system code page's own.
ConverterPtr OpenConverter(int codePage) {
    std::string names[2];
    if (codePage == 0 || codePage == 936) {
        names[0] = "GBK";
    } else if (codePage == 65001) {
        names[0] = "UTF-8";
    } else if (codePage > 0) {
        names[0] = "windows-" + std::to_string(codePage);
        names[1] = "cp" + std::to_string(codePage);
    }
    for (const std::string& name : names) {
        if (name.empty()) continue;
        UErrorCode status = U_ZERO_ERROR;
        ConverterPtr conv(ucnv_open(name.c_str(), &status));
        if (U_FAILURE(status) || !conv) continue;
        // Like the platform: best-fit mappings where a code page has them, "?" for a
        // character it lacks. Malformed input still decodes to U+FFFD.
        ucnv_setFallback(conv.get(), true);
        if (ucnv_getMaxCharSize(conv.get()) <= 2) {
            status = U_ZERO_ERROR;
            ucnv_setSubstChars(conv.get(), "?", 1, &status);
        }
        return conv;
    }
    return nullptr;
}

// The converter for `codePage`, or null when ICU has none. Converters are opened once per
// thread and kept: one must not be used on two threads at once, and opening one costs more
// than converting a short text.
UConverter* Converter(int codePage) {
    thread_local std::map<int, ConverterPtr> cache;
    auto it = cache.find(codePage);
    if (it == cache.end()) it = cache.emplace(codePage, OpenConverter(codePage)).first;
    if (it->second) ucnv_reset(it->second.get());
    return it->second.get();
}

// The text up to its first NUL, as the platform reads a string given with length -1.
std::string_view CString(const Text& text) { return std::string_view(text.c_str()); }

// UTF-16 units of `narrow` decoded with `conv`.
std::u16string Decode(UConverter* conv, std::string_view narrow) {
    std::u16string units(narrow.size() + 1, u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(conv);
        int32_t length = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()),
                                       narrow.data(), static_cast<int32_t>(narrow.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            units.assign(static_cast<size_t>(length) + 1, u'\0');
            continue;
        }
        units.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
        return units;
    }
}

// Number of UTF-16 units that decoding `narrow` with `conv` yields.
size_t CountUnits(UConverter* conv, std::string_view narrow) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(conv);
    int32_t length = ucnv_toUChars(conv, nullptr, 0, narrow.data(),
                                   static_cast<int32_t>(narrow.size()), &status);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

// Releases the room that a result sized by an upper bound leaves over, when it is much: it
// would stay taken for as long as the result lives (GBK for UTF-8 that is mostly Chinese holds
// two thirds of it).
void FitToSize(Text& out, size_t written) {
    out.resize(written);
    if (out.capacity() - written > written / 8 + 4096) out.shrink_to_fit();
}

// `in` re-encoded from `from` to `to` through ICU's UTF-16 pivot. `guess` is the first size
// of the output; it grows when the conversion needs more room.
Text Recode(UConverter* to, UConverter* from, std::string_view in, size_t guess) {
    Text out(std::max<size_t>(guess, 16), '\0');
    UChar pivot[1024];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* source = in.data();
    size_t written = 0;
    bool reset = true;
    for (;;) {
        char* target = out.data() + written;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(),
                       pivot, &pivotSource, &pivotTarget, pivot + std::size(pivot),
                       static_cast<UBool>(reset), true, &status);
        reset = false;
        written = static_cast<size_t>(target - out.data());
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) return Text();
        // The guess is an upper bound that a long text may miss by much.
        FitToSize(out, written);
        return out;
    }
}

// The GBK characters and the BMP code points whose conversion ICU gives on their own, read off
// ICU's own converter once: two bytes of GBK to one UTF-8 sequence and back. GBK is stateless,
// so a text of such characters converts as the concatenation of theirs.
struct GbkTables {
    static constexpr unsigned kFirstLead = 0x81, kLastLead = 0xFE;
    static constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFE;
    static constexpr unsigned kTrails = kLastTrail - kFirstTrail + 1;

    // Whether every ASCII byte stands for itself both ways; when not, no table is used.
    bool usable = false;
    // Per lead and trail byte: the UTF-8 bytes in the low three bytes, their count in the
    // top one; 0 where ICU does anything but decode the pair to one character of its own.
    std::vector<std::uint32_t> toUtf8;
    // Per BMP code point from U+0080: the GBK byte, or the lead byte above the trail byte;
    // 0 where ICU gives no mapping of its own ("?") or anything unusual.
    std::vector<std::uint16_t> toGbk;

    static size_t PairIndex(unsigned lead, unsigned trail) {
        return (lead - kFirstLead) * kTrails + (trail - kFirstTrail);
    }
};

// Which characters a GBK converter set up as Converter(936) decodes on their own.
void ReadDecodings(UConverter* gbk, GbkTables& tables) {
    // Each pair is followed by a line feed, so that a pair that ICU reads otherwise than as
    // one character shows in where the units come from, and cannot spill into the next.
    std::string source;
    for (unsigned lead = GbkTables::kFirstLead; lead <= GbkTables::kLastLead; ++lead) {
        for (unsigned trail = GbkTables::kFirstTrail; trail <= GbkTables::kLastTrail; ++trail) {
            source += static_cast<char>(lead);
            source += static_cast<char>(trail);
            source += '\n';
        }
    }
    std::vector<UChar> units(source.size() * 2);
    std::vector<int32_t> offsets(units.size());
    UChar* target = units.data();
    const char* from = source.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(gbk);
    ucnv_toUnicode(gbk, &target, units.data() + units.size(), &from, source.data() + source.size(),
                   offsets.data(), true, &status);
    if (U_FAILURE(status)) return;
    const size_t count = static_cast<size_t>(target - units.data());
    // Per pair: the units that came from its first byte, its second byte and its line feed.
    const size_t pairs = source.size() / 3;
    std::vector<int> fromLead(pairs), fromTrail(pairs), fromFeed(pairs);
    std::vector<UChar> decoded(pairs);
    for (size_t i = 0; i < count; ++i) {
        if (offsets[i] < 0) return;
        const auto at = static_cast<size_t>(offsets[i]);
        const size_t pair = at / 3;
        if (pair >= pairs) return;
        switch (at % 3) {
            case 0:
                ++fromLead[pair];
                decoded[pair] = units[i];
                break;
            case 1:
                ++fromTrail[pair];
                break;
            default:
                fromFeed[pair] += units[i] == u'\n' ? 1 : 2;
        }
    }
    tables.toUtf8.assign(pairs, 0);
    for (size_t pair = 0; pair < pairs; ++pair) {
        const char32_t c = decoded[pair];
        const bool single = fromLead[pair] == 1 && fromTrail[pair] == 0 && fromFeed[pair] == 1;
        // A substitute or a surrogate is left to ICU.
        if (!single || c < 0x80 || c == 0xFFFD || c == 0x1A || (c >= 0xD800 && c <= 0xDFFF)) {
            continue;
        }
        if (c < 0x800) {
            tables.toUtf8[pair] = 2u << 24 | (0x80 | (c & 0x3F)) << 8 | (0xC0 | c >> 6);
        } else {
            tables.toUtf8[pair] = 3u << 24 | (0x80 | (c & 0x3F)) << 16 |
                                  (0x80 | ((c >> 6) & 0x3F)) << 8 | (0xE0 | c >> 12);
        }
    }
}

// Which BMP code points a GBK converter set up as Converter(936) encodes on their own.
void ReadEncodings(UConverter* gbk, GbkTables& tables) {
    std::u16string source;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) source += static_cast<char16_t>(c);
    }
    std::string bytes(source.size() * 4, '\0');
    std::vector<int32_t> offsets(bytes.size());
    char* target = bytes.data();
    const UChar* from = source.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(gbk);
    ucnv_fromUnicode(gbk, &target, bytes.data() + bytes.size(), &from,
                     source.data() + source.size(), offsets.data(), true, &status);
    if (U_FAILURE(status)) return;
    const size_t count = static_cast<size_t>(target - bytes.data());
    std::vector<std::string> encoded(source.size());
    for (size_t i = 0; i < count; ++i) {
        if (offsets[i] < 0 || static_cast<size_t>(offsets[i]) >= source.size()) return;
        encoded[static_cast<size_t>(offsets[i])] += bytes[i];
    }
    tables.toGbk.assign(0x10000, 0);
    for (size_t i = 0; i < source.size(); ++i) {
        const std::string& e = encoded[i];
        const auto b0 = e.empty() ? 0u : static_cast<unsigned char>(e[0]);
        if (e.size() == 1 && b0 != 0 && b0 != '?') {
            tables.toGbk[source[i]] = static_cast<std::uint16_t>(b0);
        } else if (e.size() == 2 && b0 >= GbkTables::kFirstLead && b0 <= GbkTables::kLastLead) {
            tables.toGbk[source[i]] =
                static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(e[1]));
        }
    }
}

// Whether the converter reads and writes every ASCII byte as itself.
bool AsciiStandsForItself() {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    return IcuGbkToUtf8(ascii) == ascii && IcuUtf8ToGbk(ascii) == ascii;
}

const GbkTables& Tables() {
    static const GbkTables tables = [] {
        GbkTables read;
        ConverterPtr gbk = OpenConverter(936);
        if (!gbk || !AsciiStandsForItself()) return read;
        ReadDecodings(gbk.get(), read);
        ReadEncodings(gbk.get(), read);
        read.usable = !read.toUtf8.empty() && !read.toGbk.empty();
        return read;
    }();
    return tables;
}

// How much of a text the tables convert: the bytes read and the bytes written.
struct TablePart {
    size_t read = 0;
    size_t written = 0;
    bool uncovered = false;  // stopped at a character that the tables do not cover
};

// What one character that is not ASCII took: the bytes read and written, none when the tables
// do not cover it.
struct Step {
    unsigned read = 0;
    unsigned written = 0;
};

// Converts through the tables the leading run of `in` that they cover into `out`, as far as its
// `room` goes (less the `most` bytes that one character may write). ASCII stands for itself;
// `convert(p, end, o)` converts the character at `p`, which is not, writing it at `o`.
template <class Convert>
TablePart RunTable(std::string_view in, char* out, size_t room, size_t most, Convert convert) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    size_t written = 0;
    const auto* const start = reinterpret_cast<const unsigned char*>(in.data());
    const auto* p = start;
    const auto* const end = p + in.size();
    while (p < end && room - written >= most) {
        if (*p < 0x80) {
            o[written++] = *p++;
            continue;
        }
        const Step step = convert(p, end, o + written);
        if (step.read == 0) return {static_cast<size_t>(p - start), written, true};
        p += step.read;
        written += step.written;
    }
    return {static_cast<size_t>(p - start), written};
}

// GbkToUtf8 through the tables. A pair's bytes are written as three and the position moves by
// their count.
TablePart TableGbkToUtf8(std::string_view gbk, char* out, size_t room) {
    const GbkTables& tables = Tables();
    if (!tables.usable) return {0, 0, true};
    return RunTable(
        gbk, out, room, 3,
        [&tables](const unsigned char* p, const unsigned char* end, unsigned char* o) -> Step {
            const unsigned c = p[0];
            if (c < GbkTables::kFirstLead || c > GbkTables::kLastLead || end - p < 2) {
                return {};
            }
            const unsigned trail = p[1];
            if (trail < GbkTables::kFirstTrail || trail > GbkTables::kLastTrail) {
                return {};
            }
            const std::uint32_t utf8 = tables.toUtf8[GbkTables::PairIndex(c, trail)];
            if (utf8 == 0) return {};
            o[0] = static_cast<unsigned char>(utf8);
            o[1] = static_cast<unsigned char>(utf8 >> 8);
            o[2] = static_cast<unsigned char>(utf8 >> 16);
            return {2, utf8 >> 24};
        });
}

bool IsContinuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

// Utf8ToGbk through the tables.
TablePart TableUtf8ToGbk(std::string_view utf8, char* out, size_t room) {
    const GbkTables& tables = Tables();
    if (!tables.usable) return {0, 0, true};
    return RunTable(
        utf8, out, room, 2,
        [&tables](const unsigned char* p, const unsigned char* end, unsigned char* o) -> Step {
            const unsigned c = p[0];
            char32_t code = 0;
            unsigned length = 0;
            // Three bytes first: the length of nearly every Chinese character.
            if ((c & 0xF0) == 0xE0 && end - p >= 3 && IsContinuation(p[1]) &&
                IsContinuation(p[2])) {
                code = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3F);
                // An overlong form or a surrogate is malformed: ICU's to read.
                if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return {};
                length = 3;
            } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && IsContinuation(p[1])) {
                code = (c & 0x1F) << 6 | (p[1] & 0x3F);
                length = 2;
            } else {
                return {};
            }
            const std::uint16_t gbk = tables.toGbk[code];
            if (gbk == 0) return {};
            if (gbk <= 0xFF) {
                o[0] = static_cast<unsigned char>(gbk);
                return {length, 1};
            }
            o[0] = static_cast<unsigned char>(gbk >> 8);
            o[1] = static_cast<unsigned char>(gbk);
            return {length, 2};
        });
}

// The tables' part of a conversion, then ICU's of the rest from the first character that
// the tables do not cover. Both sides are stateless between whole characters, so the result
// is ICU's conversion of the whole. The result has room reserved for the most the text may
// need, and is written through a small buffer: a large text never has that room touched
// beyond what it fills, so none of it stays resident unused.
template <TablePart (*Table)(std::string_view, char*, size_t), Text (*Icu)(std::string_view)>
Text Convert(std::string_view in, size_t room) {
    Text out;
    out.reserve(room);
    char buffer[16 << 10];
    size_t read = 0;
    while (read < in.size()) {
        const TablePart part = Table(in.substr(read), buffer, sizeof buffer);
        out.append(buffer, part.written);
        read += part.read;
        if (part.uncovered) break;
    }
    if (read == 0 && !in.empty()) return Icu(in);
    if (read < in.size()) out += Icu(in.substr(read));
    FitToSize(out, out.size());
    return out;
}

}  // namespace

Bytes TextToWide(const Text& text, int codePage) {
    const std::string_view narrow = CString(text);
    std::u16string units;
    UConverter* conv = Converter(codePage);
    if (conv) units = Decode(conv, narrow);

    // The result is sized by the units that the text yields in the system code page, so a
    // text decoded in another code page may leave zero units after its end; but it always
    // holds the whole decoded text and a zero unit.
    UConverter* system = Converter(0);
    size_t counted = system ? CountUnits(system, narrow) : narrow.size();
    size_t total = std::max(counted, units.size()) + 1;

    return WideOfUnits(units, total);
}

Text WideToText(const Bytes& wide, int codePage) {
    const std::u16string units = UnitsOfWide(wide);
    UConverter* conv = Converter(codePage);
    if (!conv) return Text();

    Text out(units.size() * 2 + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                         units.data(), static_cast<int32_t>(units.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(length) + 1, '\0');
            ucnv_reset(conv);
            continue;
        }
        out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
        return out;
    }
}

// The compositions convert in one pass through ICU's pivot instead of building the UTF-16
// value: the result is the same, since a text read up to its NUL decodes to no zero unit.
Text IcuGbkToUtf8(std::string_view gbk) {
    UConverter* from = Converter(936);
    UConverter* to = Converter(65001);
    if (!from || !to) return Text();
    return Recode(to, from, gbk, gbk.size() + gbk.size() / 2);
}

Text IcuUtf8ToGbk(std::string_view utf8) {
    UConverter* from = Converter(65001);
    UConverter* to = Converter(936);
    if (!from || !to) return Text();
    return Recode(to, from, utf8, utf8.size());
}

// Text converts through tables read off ICU up to anything they do not cover (a malformed
// sequence, a character without a mapping of its own, one beyond the BMP); ICU converts the
// rest.
Text GbkToUtf8(const Text& text) {
    const std::string_view narrow = CString(text);
    return Convert<TableGbkToUtf8, IcuGbkToUtf8>(narrow, narrow.size() + narrow.size() / 2);
}

Text Utf8ToGbk(const Text& text) { return Utf8ViewToGbk(text); }

Text Utf8ViewToGbk(std::string_view bytes) {
    // Read up to the first NUL, as every conversion of a Text is.
    const std::string_view narrow = bytes.substr(0, bytes.find('\0'));
    return Convert<TableUtf8ToGbk, IcuUtf8ToGbk>(narrow, narrow.size());
}
