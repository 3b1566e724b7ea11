// Edit-box text as GBK: line breaks and characters that GBK lacks, through real boxes.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/box_text.h"
#include "text/codepage.h"

namespace {

TEST(BoxText, ReadsGbkWithCrLfLineBreaks) {
    struct Case {
        const char* name;
        QString typed;  // what the user put into the box
        Text read;
    };
    const Case cases[] = {
        {"two lines", QStringLiteral("A\nB"), "A\r\nB"},
        {"empty lines kept", QStringLiteral("\n\nx\n"), "\r\n\r\nx\r\n"},
        {"Chinese", QStringLiteral("中文"), "\xD6\xD0\xCE\xC4"},
        {"a typed backslash-n stays two characters", QStringLiteral("C:\\new"), "C:\\new"},
        {"Hangul, which GBK lacks", QStringLiteral("한a"), "?a"},
        {"a character beyond the BMP", QStringLiteral("x\U0001F600y"), "x?y"},
        {"euro sign", QStringLiteral("€"), "\x80"},
        {"empty", QString(), ""},
    };
    for (const Case& c : cases) {
        QPlainTextEdit box;
        box.setPlainText(c.typed);
        EXPECT_EQ(ReadBox(box), c.read) << c.name;
        QTextEdit richBox;
        richBox.setPlainText(c.typed);
        EXPECT_EQ(ReadBox(richBox), c.read) << c.name << " (rich-text box)";
    }
}

// The code-page routines map a character that has a best-fit form in GBK to that form, as
// the platform's conversion does; a box reads exactly what they give.
TEST(BoxText, ReadsBestFitCharactersAsTheConversionDoes) {
    QPlainTextEdit box;
    box.setPlainText(QStringLiteral("À¦"));
    EXPECT_EQ(ReadBox(box), Utf8ToGbk("À¦"));
    EXPECT_EQ(ReadBox(box), "\xA8\xA4|");
}

TEST(BoxText, WritesEveryKindOfLineBreakAsOne) {
    struct Case {
        const char* name;
        Text written;
        QString shown;
        Text readBack;
    };
    const Case cases[] = {
        {"CRLF", "x\r\ny", QStringLiteral("x\ny"), "x\r\ny"},
        {"lone LF", "x\ny", QStringLiteral("x\ny"), "x\r\ny"},
        {"lone CR", "x\ry", QStringLiteral("x\ny"), "x\r\ny"},
        {"CR CR LF", "x\r\r\ny", QStringLiteral("x\n\ny"), "x\r\n\r\ny"},
        {"Chinese over two lines", "\xD6\xD0\r\n\xCE\xC4", QStringLiteral("中\n文"),
         "\xD6\xD0\r\n\xCE\xC4"},
        {"replaces the whole text", "", QString(), ""},
    };
    auto check = [&](auto& box, const Case& c, const char* kind) {
        box.setPlainText(QStringLiteral("old text\nover two lines"));
        WriteBox(box, c.written);
        EXPECT_EQ(box.toPlainText(), c.shown) << c.name << " " << kind;
        EXPECT_EQ(ReadBox(box), c.readBack) << c.name << " " << kind;
    };
    for (const Case& c : cases) {
        QPlainTextEdit box;
        check(box, c, "plain-text box");
        QTextEdit richBox;
        check(richBox, c, "rich-text box");
    }
}

TEST(BoxText, OneLineBox) {
    QLineEdit box;
    WriteBox(box, "\xA3\xB3-1");  // full-width three, then -1
    EXPECT_EQ(box.text(), QStringLiteral("３-1"));
    EXPECT_EQ(ReadBox(box), "\xA3\xB3-1");
}

}  // namespace
