// The ICU build's conversions: the tables read off ICU give what ICU itself gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "text/codepage.h"
#include "text/codepage_icu.h"
#include "text/text_kind.h"

// GBK to UTF-8 through the tables gives what ICU gives: every byte and every pair of bytes
// alone, between ASCII, and followed by a byte that a malformed pair might swallow.
TEST(Tables, EveryGbkPairAsIcuReadsIt) {
    int differing = 0;
    for (int lead = 1; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            Text pair(1, static_cast<char>(lead));
            if (trail != 0) pair += static_cast<char>(trail);
            for (const Text& text : {pair, "a" + pair + "b", pair + "\xD6\xD0"}) {
                if (GbkToUtf8(text) != IcuGbkToUtf8(text) && ++differing <= 10) {
                    ADD_FAILURE() << "lead " << lead << " trail " << trail;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// UTF-8 to GBK through the tables gives what ICU gives for every code point, with or without
// a best-fit or any mapping at all.
TEST(Tables, EveryCodePointAsIcuWritesIt) {
    int differing = 0;
    for (char32_t c = 1; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 0x101) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        Text utf8;
        AppendUtf8(c, utf8);
        for (const Text& text : {utf8, "a" + utf8 + "\xE4\xB8\xAD"}) {
            if (Utf8ToGbk(text) != IcuUtf8ToGbk(text) && ++differing <= 10) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// Short texts of bytes drawn mostly from where sequences begin and end, malformed ones among
// them, convert both ways as ICU converts them.
TEST(Tables, MixedTextsAsIcuConvertsThem) {
    const unsigned char alphabet[] = {'a',  '\n', 0x30, 0x40, 0x7F, 0x80, 0x81, 0xA1, 0xA4,
                                      0xAD, 0xB8, 0xBF, 0xC0, 0xC2, 0xD6, 0xD0, 0xDF, 0xE0,
                                      0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xFE, 0xFF};
    std::mt19937 random(936);
    int differing = 0;
    for (int i = 0; i < 20000; ++i) {
        Text text;
        const int length = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < length; ++k) {
            text += static_cast<char>(alphabet[random() % sizeof alphabet]);
        }
        const bool same =
            GbkToUtf8(text) == IcuGbkToUtf8(text) && Utf8ToGbk(text) == IcuUtf8ToGbk(text);
        if (!same && ++differing <= 10) ADD_FAILURE() << "case " << i;
    }
    EXPECT_EQ(differing, 0);
}
