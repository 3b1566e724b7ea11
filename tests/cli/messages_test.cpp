/*
 * Checks how the program picks its message language from the locale variables and how it fills the
 * numbered arguments of a message, in English and in Chinese. Each test calls LanguageOfLocale,
 * Say or SystemReason directly, with no process or environment involved.
 */
#include "cli/messages.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The variables are consulted in the order LC_ALL, LC_MESSAGES, LANG, and the first set one
// decides. An empty LC_ALL counts as unset, so LC_MESSAGES zh_CN chooses Chinese. A "C" in
// LC_MESSAGES beats a Chinese LANG. Any "zh" locale is Chinese whatever its territory or codeset,
// "zu" is not, and no variables at all gives English.
TEST(Messages, TheLocaleNamesTheLanguageInTheOrderOfItsVariables) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const std::vector<Case> cases{
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
        {nullptr, nullptr, "zh_TW.Big5", Language::Chinese},
        {nullptr, nullptr, "zh", Language::Chinese},
        {nullptr, nullptr, "zh_CN.GBK", Language::Chinese},
        {nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, nullptr, "zu_ZA.UTF-8", Language::English},
        {nullptr, "C", "zh_CN.UTF-8", Language::English},
        {"", "zh_CN.UTF-8", "C.UTF-8", Language::Chinese},
        {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::English},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// Arguments fill placeholders by position, so the same four values land in different word orders
// in the two languages.
TEST(Messages, ArgumentsTakeTheirPlacesInEitherLanguage) {
    EXPECT_EQ(Say(Language::English, Msg::NeedsWholeNumber, {"--passes", "1", "1000", "abc"}),
              "--passes needs a whole number from 1 to 1000, got abc");
    EXPECT_EQ(Say(Language::Chinese, Msg::NeedsWholeNumber, {"--passes", "1", "1000", "abc"}),
              "--passes 需要 1 到 1000 的整数，收到 abc");
    EXPECT_EQ(Say(Language::Chinese, Msg::SkippedSubfolders, {"3"}),
              "跳过 3 个子目录（使用 --recursive）");
    EXPECT_EQ(Say(Language::Chinese, Msg::PassUnderWay, {"2", "3"}), "第 2/3 次…");
    // A missing argument leaves nothing; braces that are no placeholder stay.
    EXPECT_EQ(Say(Language::English, Msg::NoSuchInput), "no such file or folder: ");
    // SystemReason turns an errno value into a short reason in the chosen language.
    EXPECT_EQ(SystemReason(Language::Chinese, ENOENT), "不存在");
    EXPECT_EQ(SystemReason(Language::English, EACCES), "permission denied");
}

}  // namespace
