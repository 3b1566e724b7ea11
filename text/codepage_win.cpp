// codepage.h on Windows: the system's own conversions (MultiByteToWideChar and
// WideCharToMultiByte), called strictly so that no input is changed silently, and around them
// the rules that make every result equal to what the ICU build gives on Linux:
//
// - Byte 0xFF decodes to U+F8F5, as in Microsoft's table and ICU's; the system's strict
//   decoding (as wine implements it) refuses it.
// - Malformed input is replaced as ICU replaces it: a GBK lead byte whose next byte cannot
//   follow it becomes one U+FFFD and the next byte is read on its own, a pair of the right
//   shape that the code page does not map becomes one U+FFFD; UTF-8 is replaced per maximal
//   subpart (Unicode's recommended practice), as ICU does. Windows would drop bytes or write
//   "?" instead.
// - Encoding to GBK writes "?" for every code point that the code page lacks (one per
//   supplementary character, one per lone surrogate), except that the default-ignorable ones
//   are left out. Windows' best-fit mappings are off (WC_NO_BEST_FIT_CHARS): ICU's fallbacks,
//   which the ICU build uses, are in kGbkEncodingOnlyInIcu below.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/codepage.h"
#include "text/text_kind.h"
#include "text/wide_units.h"

namespace {

constexpr UINT kGbk = 936;
constexpr char16_t kReplacement = 0xFFFD;
// Byte 0xFF, which Microsoft's table and ICU's map to a character of the private use area.
constexpr unsigned char kPrivateUseByte = 0xFF;
constexpr char16_t kPrivateUseUnit = 0xF8F5;

// What ICU's GBK table (windows-936-2000) encodes that Windows' code page 936 has no mapping
// for: ICU's fallbacks (U+00A2 to A1E9, U+00AA to "a", ...), which the ICU build uses, and the
// default-ignorable code points that GBK lacks (joiners, direction marks, variation selectors,
// U+FEFF), which ICU leaves out rather than write "?". The round-trip mappings of the two agree
// on every code point of the BMP (tests/text/codepage_win_test.cpp compares them); this is read
// off ICU by that comparison's reference (tests/text/codepage_reference.cpp).
struct Encoding {
    char16_t unit;
    std::uint16_t gbk;  // lead byte above trail byte; a single byte below 0x100; 0: nothing
};
constexpr Encoding kGbkEncodingOnlyInIcu[] = {
    {0x00A2, 0xA1E9}, {0x00A3, 0xA1EA}, {0x00A5, 0xA3A4}, {0x00A6, 0x7C},   {0x00AA, 0x61},
    {0x00AD, 0x2D},   {0x00AF, 0xA1A5}, {0x00B2, 0x32},   {0x00B3, 0x33},   {0x00B4, 0xA1E4},
    {0x00B5, 0xA6CC}, {0x00B9, 0x31},   {0x00BA, 0x6F},   {0x00C0, 0xA8A4}, {0x00C1, 0xA8A2},
    {0x00C8, 0xA8A8}, {0x00C9, 0xA8A6}, {0x00CA, 0xA8BA}, {0x00CC, 0xA8AC}, {0x00CD, 0xA8AA},
    {0x00D0, 0x44},   {0x00D2, 0xA8B0}, {0x00D3, 0xA8AE}, {0x00D9, 0xA8B4}, {0x00DA, 0xA8B2},
    {0x00DC, 0xA8B9}, {0x00DD, 0x59},   {0x00DE, 0x54},   {0x00E2, 0x61},   {0x00F0, 0x65},
    {0x00FD, 0x79},   {0x00FE, 0x74},   {0x0100, 0xA8A1}, {0x0112, 0xA8A5}, {0x011A, 0xA8A7},
    {0x012A, 0xA8A9}, {0x014C, 0xA8AD}, {0x016A, 0xA8B1}, {0x01C1, 0xA1CE}, {0x01CD, 0xA8A3},
    {0x01CF, 0xA8AB}, {0x01D1, 0xA8AF}, {0x01D3, 0xA8B3}, {0x01D5, 0xA8B5}, {0x01D7, 0xA8B6},
    {0x01D9, 0xA8B7}, {0x01DB, 0xA8B8}, {0x034F, 0x0000}, {0x061C, 0x0000}, {0x115F, 0x0000},
    {0x1160, 0x0000}, {0x17B4, 0x0000}, {0x17B5, 0x0000}, {0x180B, 0x0000}, {0x180C, 0x0000},
    {0x180D, 0x0000}, {0x180E, 0x0000}, {0x180F, 0x0000}, {0x200B, 0x0000}, {0x200C, 0x0000},
    {0x200D, 0x0000}, {0x200E, 0x0000}, {0x200F, 0x0000}, {0x202A, 0x0000}, {0x202B, 0x0000},
    {0x202C, 0x0000}, {0x202D, 0x0000}, {0x202E, 0x0000}, {0x203E, 0xA3FE}, {0x2060, 0x0000},
    {0x2061, 0x0000}, {0x2062, 0x0000}, {0x2063, 0x0000}, {0x2064, 0x0000}, {0x2065, 0x0000},
    {0x2066, 0x0000}, {0x2067, 0x0000}, {0x2068, 0x0000}, {0x2069, 0x0000}, {0x206A, 0x0000},
    {0x206B, 0x0000}, {0x206C, 0x0000}, {0x206D, 0x0000}, {0x206E, 0x0000}, {0x206F, 0x0000},
    {0x2218, 0xA1E3}, {0x223C, 0xA1AB}, {0x3164, 0x0000}, {0x3192, 0xD2BB}, {0x3193, 0xB6FE},
    {0x3194, 0xC8FD}, {0x3195, 0xCBC4}, {0x3196, 0xC9CF}, {0x3197, 0xD6D0}, {0x3198, 0xCFC2},
    {0x3199, 0xBCD7}, {0x319A, 0xD2D2}, {0x319B, 0xB1FB}, {0x319C, 0xB6A1}, {0x319D, 0xCCEC},
    {0x319E, 0xB5D8}, {0x319F, 0xC8CB}, {0x322A, 0xD4C2}, {0x322B, 0xBBF0}, {0x322C, 0xCBAE},
    {0x322D, 0xC4BE}, {0x322E, 0xBDF0}, {0x322F, 0xCDC1}, {0x3230, 0xC8D5}, {0x3232, 0xD3D0},
    {0x3233, 0xC9E7}, {0x3234, 0xC3FB}, {0x3235, 0xCCD8}, {0x3236, 0xB2C6}, {0x3237, 0xD7A3},
    {0x3238, 0xC0CD}, {0x3239, 0xB4FA}, {0x323A, 0xBAF4}, {0x323B, 0xD1A7}, {0x323C, 0xBCE0},
    {0x323D, 0xC6F3}, {0x323E, 0xD7CA}, {0x323F, 0xD0AD}, {0x3240, 0xBCC0}, {0x3241, 0xD0DD},
    {0x3242, 0xD7D4}, {0x3243, 0xD6C1}, {0x3280, 0xD2BB}, {0x3281, 0xB6FE}, {0x3282, 0xC8FD},
    {0x3283, 0xCBC4}, {0x3284, 0xCEE5}, {0x3285, 0xC1F9}, {0x3286, 0xC6DF}, {0x3287, 0xB0CB},
    {0x3288, 0xBEC5}, {0x3289, 0xCAAE}, {0x328A, 0xD4C2}, {0x328B, 0xBBF0}, {0x328C, 0xCBAE},
    {0x328D, 0xC4BE}, {0x328E, 0xBDF0}, {0x328F, 0xCDC1}, {0x3290, 0xC8D5}, {0x3291, 0xD6EA},
    {0x3292, 0xD3D0}, {0x3293, 0xC9E7}, {0x3294, 0xC3FB}, {0x3295, 0xCCD8}, {0x3296, 0xB2C6},
    {0x3297, 0xD7A3}, {0x3298, 0xC0CD}, {0x3299, 0xC3D8}, {0x329A, 0xC4D0}, {0x329B, 0xC5AE},
    {0x329C, 0xCACA}, {0x329D, 0xD3C5}, {0x329F, 0xD7A2}, {0x32A0, 0xCFEE}, {0x32A1, 0xD0DD},
    {0x32A2, 0xD0B4}, {0x32A9, 0xD2BD}, {0x32AA, 0xD7DA}, {0x32AB, 0xD1A7}, {0x32AC, 0xBCE0},
    {0x32AD, 0xC6F3}, {0x32AE, 0xD7CA}, {0x32AF, 0xD0AD}, {0x32B0, 0xD2B9}, {0xF900, 0xD84D},
    {0xF901, 0xB8FC}, {0xF902, 0xDC87}, {0xF903, 0xD95A}, {0xF904, 0xBBAC}, {0xF905, 0xB4AE},
    {0xF906, 0xBEE4}, {0xF907, 0xFD94}, {0xF908, 0xFD94}, {0xF909, 0xC6F5}, {0xF90A, 0xBDF0},
    {0xF90B, 0xC0AE}, {0xF90C, 0xC4CE}, {0xF90D, 0x91D0}, {0xF90E, 0xB05D}, {0xF90F, 0xC15F},
    {0xF910, 0xCC7D}, {0xF911, 0xC2DD}, {0xF912, 0xC2E3}, {0xF913, 0xDF89}, {0xF914, 0x98B7},
    {0xF915, 0xC2E5}, {0xF916, 0xC0D3}, {0xF917, 0xE7F3}, {0xF918, 0xC2E4}, {0xF919, 0xC0D2},
    {0xF91A, 0xF198}, {0xF91B, 0x8179}, {0xF91C, 0xC2D1}, {0xF91D, 0x99DA}, {0xF91E, 0xA080},
    {0xF91F, 0xCC6D}, {0xF920, 0xFB5B}, {0xF921, 0x8DB9}, {0xF922, 0x9E45}, {0xF923, 0xCB7B},
    {0xF924, 0xD268}, {0xF925, 0xC0AD}, {0xF926, 0xC544}, {0xF927, 0xCF9E}, {0xF928, 0xC0C8},
    {0xF929, 0xC0CA}, {0xF92A, 0xC0CB}, {0xF92B, 0xC0C7}, {0xF92D, 0x81ED}, {0xF92E, 0xC0E4},
    {0xF92F, 0x84DA}, {0xF930, 0x93EF}, {0xF931, 0x99A9}, {0xF932, 0xA074}, {0xF933, 0xB152},
    {0xF934, 0xC0CF}, {0xF935, 0xCC4A}, {0xF936, 0xCC94}, {0xF937, 0xC2B7}, {0xF938, 0xC2B6},
    {0xF939, 0xF494}, {0xF93A, 0xFA98}, {0xF93B, 0xC2B5}, {0xF93C, 0xB593}, {0xF93D, 0xBE47},
    {0xF93E, 0xC78A}, {0xF93F, 0xE49B}, {0xF940, 0xC2B9}, {0xF941, 0xD593}, {0xF942, 0x89C5},
    {0xF943, 0xC5AA}, {0xF944, 0xBB5C}, {0xF945, 0xC340}, {0xF946, 0xC0CE}, {0xF947, 0xC0DA},
    {0xF948, 0xD954}, {0xF949, 0xC0D7}, {0xF94A, 0x89BE}, {0xF94B, 0x8CD2}, {0xF94C, 0x98C7},
    {0xF94D, 0x9C49}, {0xF94E, 0xC2A9}, {0xF94F, 0xC0DB}, {0xF950, 0xBF7C}, {0xF951, 0xC2AA},
    {0xF952, 0xC0D5}, {0xF953, 0xC0DF}, {0xF954, 0x8443}, {0xF955, 0xC1E8}, {0xF956, 0xB6A0},
    {0xF957, 0xBE63}, {0xF958, 0xC1E2}, {0xF959, 0xC1EA}, {0xF95A, 0xD778}, {0xF95B, 0x9282},
    {0xF95C, 0x98B7}, {0xF95D, 0xD65A}, {0xF95E, 0xB5A4}, {0xF95F, 0x8C8E}, {0xF960, 0xC5AD},
    {0xF961, 0xC2CA}, {0xF962, 0xAE90}, {0xF963, 0xB1B1}, {0xF964, 0xB491}, {0xF965, 0xB1E3},
    {0xF966, 0x8FCD}, {0xF967, 0xB2BB}, {0xF968, 0xC3DA}, {0xF969, 0x94B5}, {0xF96A, 0xCBF7},
    {0xF96B, 0x85A2}, {0xF96C, 0xC8FB}, {0xF96D, 0xCAA1}, {0xF96E, 0xC87E}, {0xF96F, 0xD566},
    {0xF970, 0x9AA2}, {0xF971, 0xB3BD}, {0xF972, 0xC9F2}, {0xF973, 0xCAB0}, {0xF974, 0xC8F4},
    {0xF975, 0xC2D3}, {0xF976, 0xC2D4}, {0xF977, 0xC1C1}, {0xF978, 0x83C9}, {0xF97A, 0xC1BA},
    {0xF97B, 0xBC5A}, {0xF97C, 0xC1BC}, {0xF97D, 0xD58F}, {0xF97E, 0xC1BF}, {0xF97F, 0x84EE},
    {0xF980, 0x85CE}, {0xF981, 0xC5AE}, {0xF982, 0x8F5D}, {0xF983, 0xC2C3}, {0xF984, 0x9E56},
    {0xF985, 0xB55A}, {0xF986, 0xE982}, {0xF987, 0xF350}, {0xF988, 0xFB90}, {0xF989, 0xC0E8},
    {0xF98A, 0xC1A6}, {0xF98B, 0x95D1}, {0xF98C, 0x9A76}, {0xF98D, 0xDE5D}, {0xF98E, 0xC4EA},
    {0xF98F, 0x917A}, {0xF990, 0x91D9}, {0xF991, 0x93D3}, {0xF992, 0x9D69}, {0xF993, 0x9F92},
    {0xF994, 0xAD49}, {0xF996, 0xBE9A}, {0xF997, 0xC293}, {0xF998, 0xDD82}, {0xF999, 0xC98F},
    {0xF99A, 0xDF42}, {0xF99B, 0xE580}, {0xF99C, 0xC1D0}, {0xF99D, 0xC1D3}, {0xF99E, 0xD1CA},
    {0xF99F, 0xC1D2}, {0xF9A0, 0xC1D1}, {0xF9A1, 0xD566}, {0xF9A2, 0xC1AE}, {0xF9A3, 0xC4EE},
    {0xF9A4, 0xC4ED}, {0xF9A5, 0x9A9A}, {0xF9A6, 0xBA9F}, {0xF9A7, 0xAB43}, {0xF9A8, 0xC1EE},
    {0xF9A9, 0xE0F2}, {0xF9AA, 0x8C8E}, {0xF9AB, 0x8E58}, {0xF9AC, 0xC1AF}, {0xF9AD, 0xC1E1},
    {0xF9AE, 0xAC93}, {0xF9AF, 0xC1E7}, {0xF9B0, 0xF1F6}, {0xF9B1, 0xE28F}, {0xF9B2, 0xC1E3},
    {0xF9B3, 0xEC60}, {0xF9B4, 0xEE49}, {0xF9B5, 0xC0FD}, {0xF9B6, 0xB659}, {0xF9B7, 0xF5B7},
    {0xF9B8, 0xEB60}, {0xF9B9, 0x90BA}, {0xF9BA, 0xC1CB}, {0xF9BB, 0xC1C5}, {0xF9BC, 0xE5BC},
    {0xF9BD, 0xC4F2}, {0xF9BE, 0xC1CF}, {0xF9BF, 0x98B7}, {0xF9C0, 0xC1C7}, {0xF9C1, 0xAF9F},
    {0xF9C2, 0xDEA4}, {0xF9C3, 0xDF7C}, {0xF9C4, 0xFD88}, {0xF9C5, 0x959E}, {0xF9C6, 0xC8EE},
    {0xF9C7, 0x84A2}, {0xF9C8, 0x9683}, {0xF9C9, 0xC1F8}, {0xF9CA, 0xC1F7}, {0xF9CB, 0xC1EF},
    {0xF9CC, 0xC1F0}, {0xF9CD, 0xC1F4}, {0xF9CE, 0xC1F2}, {0xF9CF, 0xBC7E}, {0xF9D0, 0xEE90},
    {0xF9D1, 0xC1F9}, {0xF9D2, 0xC2BE}, {0xF9D3, 0xEA91}, {0xF9D4, 0x8290}, {0xF9D5, 0x8D91},
    {0xF9D6, 0x9C53}, {0xF9D7, 0xDD86}, {0xF9D8, 0xC2C9}, {0xF9D9, 0x90FC}, {0xF9DA, 0xC0F5},
    {0xF9DB, 0xC2CA}, {0xF9DC, 0xC2A1}, {0xF9DD, 0xC0FB}, {0xF9DE, 0xC0F4}, {0xF9DF, 0xC2C4},
    {0xF9E0, 0xD2D7}, {0xF9E1, 0xC0EE}, {0xF9E2, 0xC0E6}, {0xF9E3, 0xC4E0}, {0xF9E4, 0xC0ED},
    {0xF9E5, 0xC1A1}, {0xF9E6, 0xEEBE}, {0xF9E8, 0xD165}, {0xF9E9, 0xC0EF}, {0xF9EA, 0xEB78},
    {0xF9EB, 0xC4E4}, {0xF9EC, 0xC4E7}, {0xF9ED, 0xC1DF}, {0xF9EE, 0x9FFB}, {0xF9EF, 0xAD55},
    {0xF9F0, 0xCC41}, {0xF9F2, 0xF75B}, {0xF9F3, 0xF7EB}, {0xF9F4, 0xC1D6}, {0xF9F5, 0xC1DC},
    {0xF9F6, 0xC552}, {0xF9F7, 0xC1A2}, {0xF9F8, 0xF3D2}, {0xF9F9, 0xC1A3}, {0xF9FA, 0xA0EE},
    {0xF9FB, 0xD6CB}, {0xF9FC, 0xD752}, {0xF9FD, 0xCAB2}, {0xF9FE, 0xB2E8}, {0xF9FF, 0xB4CC},
    {0xFA00, 0xC7D0}, {0xFA01, 0xB6C8}, {0xFA02, 0xCDD8}, {0xFA03, 0xCCC7}, {0xFA04, 0xD5AC},
    {0xFA05, 0xB6B4}, {0xFA06, 0xB1A9}, {0xFA07, 0xDD97}, {0xFA08, 0xD0D0}, {0xFA09, 0xBDB5},
    {0xFA0A, 0xD28A}, {0xFA0B, 0xC0AA}, {0xFA10, 0x8956}, {0xFA12, 0xC7E7}, {0xFA15, 0x8444},
    {0xFA16, 0xD869}, {0xFA17, 0xD2E6}, {0xFA19, 0xC9F1}, {0xFA1A, 0xCFE9}, {0xFA1B, 0xB8A3},
    {0xFA1C, 0xBEB8}, {0xFA1D, 0xBEAB}, {0xFA1E, 0xD3F0}, {0xFA22, 0xD654}, {0xFA25, 0xD2DD},
    {0xFA26, 0xB6BC}, {0xFA2A, 0xEF88}, {0xFA2B, 0xEF95}, {0xFA2C, 0xF05E}, {0xFA2D, 0xFA51},
    {0xFE00, 0x0000}, {0xFE01, 0x0000}, {0xFE02, 0x0000}, {0xFE03, 0x0000}, {0xFE04, 0x0000},
    {0xFE05, 0x0000}, {0xFE06, 0x0000}, {0xFE07, 0x0000}, {0xFE08, 0x0000}, {0xFE09, 0x0000},
    {0xFE0A, 0x0000}, {0xFE0B, 0x0000}, {0xFE0C, 0x0000}, {0xFE0D, 0x0000}, {0xFE0E, 0x0000},
    {0xFE0F, 0x0000}, {0xFEFF, 0x0000}, {0xFFA0, 0x0000}, {0xFFE9, 0x1B},   {0xFFEA, 0x18},
    {0xFFEB, 0x1A},   {0xFFEC, 0x19},   {0xFFEE, 0x09},   {0xFFF0, 0x0000}, {0xFFF1, 0x0000},
    {0xFFF2, 0x0000}, {0xFFF3, 0x0000}, {0xFFF4, 0x0000}, {0xFFF5, 0x0000}, {0xFFF6, 0x0000},
    {0xFFF7, 0x0000}, {0xFFF8, 0x0000},
};

const Encoding* FindCorrection(char16_t unit) {
    const auto* end = std::end(kGbkEncodingOnlyInIcu);
    const auto* it = std::lower_bound(std::begin(kGbkEncodingOnlyInIcu), end, unit,
                                      [](const Encoding& e, char16_t u) { return e.unit < u; });
    return it != end && it->unit == unit ? it : nullptr;
}

// The default-ignorable code points beyond the BMP (format controls, tags, variation
// selectors), which ICU leaves out of a code page that lacks them.
bool IsSupplementaryIgnorable(char32_t c) {
    return (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// The text up to its first NUL, as every conversion reads a Text.
std::string_view CString(std::string_view text) { return text.substr(0, text.find('\0')); }

UINT WindowsCodePage(int codePage) { return codePage == 0 ? kGbk : static_cast<UINT>(codePage); }

bool Known(int codePage) { return codePage >= 0 && IsValidCodePage(WindowsCodePage(codePage)); }

// The units of `narrow` in `codePage`, or nothing when a byte sequence is malformed or has no
// mapping there.
std::optional<std::u16string> StrictDecode(UINT codePage, std::string_view narrow) {
    if (narrow.empty()) return std::u16string();
    const int n = static_cast<int>(narrow.size());
    const int count =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), n, nullptr, 0);
    if (count <= 0) return std::nullopt;
    std::u16string units(static_cast<size_t>(count), u'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), n,
                        reinterpret_cast<wchar_t*>(units.data()), count);
    return units;
}

bool IsGbkTrail(unsigned byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }
bool IsGbkLead(unsigned byte) { return byte >= 0x81 && byte <= 0xFE; }

// GBK read character by character, malformed sequences replaced.
std::u16string DecodeGbkReplacing(std::string_view gbk) {
    std::u16string units;
    units.reserve(gbk.size());
    size_t i = 0;
    while (i < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[i]);
        if (byte < 0x80) {
            units += static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        if (byte == kPrivateUseByte) {
            units += kPrivateUseUnit;
            ++i;
            continue;
        }
        size_t length = 1;
        if (IsGbkLead(byte)) {
            if (i + 1 < gbk.size() && IsGbkTrail(static_cast<unsigned char>(gbk[i + 1]))) {
                length = 2;
            } else {
                units += kReplacement;
                ++i;
                continue;
            }
        }
        const std::optional<std::u16string> one = StrictDecode(kGbk, gbk.substr(i, length));
        units += one && one->size() == 1 ? *one : std::u16string(1, kReplacement);
        i += length;
    }
    return units;
}

// How many bytes of the well-formed UTF-8 sequence at the start of `bytes` there are: its
// length when it is whole, else the length of its longest well-formed prefix (at least one).
// `whole` tells which.
size_t Utf8Sequence(std::string_view bytes, bool& whole) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    whole = false;
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
        whole = true;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        if (k >= bytes.size()) return k;
        const auto b = static_cast<unsigned char>(bytes[k]);
        const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return k;
    }
    whole = true;
    return length;
}

// UTF-8 read sequence by sequence, each maximal subpart of a malformed one replaced.
std::u16string DecodeUtf8Replacing(std::string_view utf8) {
    std::u16string units;
    units.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        bool whole = false;
        const size_t length = Utf8Sequence(utf8.substr(i), whole);
        if (!whole) {
            units += kReplacement;
        } else {
            const auto* p = reinterpret_cast<const unsigned char*>(utf8.data() + i);
            char32_t c = length == 1   ? p[0]
                         : length == 2 ? (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)
                         : length == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                                       : (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 |
                                             (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
            if (c >= 0x10000) {
                c -= 0x10000;
                units += static_cast<char16_t>(0xD800 | (c >> 10));
                units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
            } else {
                units += static_cast<char16_t>(c);
            }
        }
        i += length;
    }
    return units;
}

// The units of `narrow` in `codePage`, malformed input replaced; nothing for a code page that
// the system does not know.
std::optional<std::u16string> Decode(int codePage, std::string_view narrow) {
    if (!Known(codePage)) return std::nullopt;
    const UINT cp = WindowsCodePage(codePage);
    if (cp == kGbk) {
        if (narrow.find(static_cast<char>(kPrivateUseByte)) == std::string_view::npos) {
            if (std::optional<std::u16string> strict = StrictDecode(cp, narrow)) return strict;
        }
        return DecodeGbkReplacing(narrow);
    }
    if (std::optional<std::u16string> strict = StrictDecode(cp, narrow)) return strict;
    if (cp == CP_UTF8) return DecodeUtf8Replacing(narrow);
    // Any other code page as the system reads it.
    const int n = static_cast<int>(narrow.size());
    const int count = MultiByteToWideChar(cp, 0, narrow.data(), n, nullptr, 0);
    std::u16string units(static_cast<size_t>(std::max(count, 0)), u'\0');
    if (count > 0) {
        MultiByteToWideChar(cp, 0, narrow.data(), n, reinterpret_cast<wchar_t*>(units.data()),
                            count);
    }
    return units;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// `units` in code page 936 by the system, or nothing when one of them has no mapping there of
// its own or is one that ICU's table encodes otherwise.
std::optional<std::string> StrictEncodeGbk(std::u16string_view units) {
    if (units.empty()) return std::string();
    for (char16_t u : units) {
        if (u >= 0x80 && (FindCorrection(u) != nullptr || IsHighSurrogate(u) || IsLowSurrogate(u)))
            return std::nullopt;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    const int n = static_cast<int>(units.size());
    BOOL usedDefault = FALSE;
    const int count =
        WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide, n, nullptr, 0, nullptr, &usedDefault);
    if (count <= 0 || usedDefault) return std::nullopt;
    std::string bytes(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide, n, bytes.data(), count, nullptr,
                        &usedDefault);
    if (usedDefault) return std::nullopt;
    return bytes;
}

// `units` in GBK code point by code point: "?" for each that neither table maps.
std::string EncodeGbkReplacing(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    size_t i = 0;
    while (i < units.size()) {
        const char16_t u = units[i];
        if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            // GBK holds nothing beyond the BMP.
            const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            if (!IsSupplementaryIgnorable(c)) bytes += '?';
            i += 2;
            continue;
        }
        ++i;
        if (const Encoding* fix = FindCorrection(u)) {
            if (fix->gbk > 0xFF) bytes += static_cast<char>(fix->gbk >> 8);
            if (fix->gbk != 0) bytes += static_cast<char>(fix->gbk & 0xFF);
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            bytes += '?';
        } else if (std::optional<std::string> one = StrictEncodeGbk(std::u16string_view(&u, 1))) {
            bytes += *one;
        } else {
            bytes += '?';
        }
    }
    return bytes;
}

// `units` in UTF-8, each lone surrogate written as U+FFFD.
std::string EncodeUtf8(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 3);
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
            c = kReplacement;
        }
        AppendUtf8(c, bytes);
    }
    return bytes;
}

// `units` in `codePage`; nothing for a code page that the system does not know.
std::optional<std::string> Encode(int codePage, std::u16string_view units) {
    if (!Known(codePage)) return std::nullopt;
    const UINT cp = WindowsCodePage(codePage);
    if (cp == kGbk) {
        if (std::optional<std::string> strict = StrictEncodeGbk(units)) return strict;
        return EncodeGbkReplacing(units);
    }
    if (cp == CP_UTF8) return EncodeUtf8(units);
    // Any other code page as the system writes it, with its best-fit mappings.
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    const int n = static_cast<int>(units.size());
    if (n == 0) return std::string();
    const int count = WideCharToMultiByte(cp, 0, wide, n, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(count, 0)), '\0');
    if (count > 0) WideCharToMultiByte(cp, 0, wide, n, bytes.data(), count, nullptr, nullptr);
    return bytes;
}

}  // namespace

Bytes TextToWide(const Text& text, int codePage) {
    const std::string_view narrow = CString(text);
    const std::u16string units = Decode(codePage, narrow).value_or(std::u16string());
    // Sized by the units that the text yields in the system code page, as on Linux.
    const size_t counted = Decode(kGbk, narrow).value_or(std::u16string()).size();
    const size_t total = std::max(counted, units.size()) + 1;
    return WideOfUnits(units, total);
}

Text WideToText(const Bytes& wide, int codePage) {
    const std::u16string units = UnitsOfWide(wide);
    return Encode(codePage, units).value_or(Text());
}

Text GbkToUtf8(const Text& text) {
    return EncodeUtf8(Decode(kGbk, CString(text)).value_or(std::u16string()));
}

Text Utf8ToGbk(const Text& text) { return Utf8ViewToGbk(text); }

Text Utf8ViewToGbk(std::string_view utf8) {
    return Encode(kGbk, Decode(CP_UTF8, CString(utf8)).value_or(std::u16string())).value_or(Text());
}
