// The pass-count box keeps typed digits and "-" only; pasted text goes in unchecked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

#include "app/pass_count_edit.h"

namespace {

// Types `text` into `box` one key at a time, each key carrying its character.
void Type(QWidget& box, const QString& text) {
    // Each QChar is one keystroke, so a full-width digit or a Chinese character arrives as a
    // single key whose text is that character.
    for (QChar c : text) {
        // Key_unknown carries no key code, so the box can only judge the keystroke by its text; a
        // matching release follows so each character looks like a complete keypress.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&box, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&box, &release);
    }
}

// Minus is kept anywhere and any number of times, so the box checks single characters, not whether
// the result is a number; e.g. "mixed" types "x3y-z" into an empty box and only 3 and - survive,
// giving "3-".
TEST(PassCountEdit, FiltersTypedCharacters) {
    struct Case {
        const char* name;
        QString start;
        int cursor;
        QString typed;
        QString after;
    };
    const Case cases[] = {
        {"a letter is dropped", QStringLiteral("1"), 1, QStringLiteral("a"), QStringLiteral("1")},
        {"digits are kept", QStringLiteral("1"), 1, QStringLiteral("20"), QStringLiteral("120")},
        {"minus at the start", QStringLiteral("1"), 0, QStringLiteral("-"), QStringLiteral("-1")},
        {"minus in the middle", QStringLiteral("12"), 1, QStringLiteral("-"),
         QStringLiteral("1-2")},
        {"minus at the end, twice", QStringLiteral("1"), 1, QStringLiteral("--"),
         QStringLiteral("1--")},
        {"space, dot, plus and full-width digit dropped", QStringLiteral("7"), 1,
         QStringLiteral(" .+３"), QStringLiteral("7")},
        {"mixed", QString(), 0, QStringLiteral("x3y-z"), QStringLiteral("3-")},
    };
    for (const Case& c : cases) {
        // A fresh box for each case, so no text or cursor from an earlier case carries over.
        PassCountEdit box;
        box.setText(c.start);
        // The cursor is set after setText, because setText moves the cursor to the end.
        box.setCursorPosition(c.cursor);
        Type(box, c.typed);
        EXPECT_EQ(box.text(), c.after) << c.name;
    }
}

// Editing and shortcut keys must still act, so the filter cannot reject every key that is not a
// digit or minus.
TEST(PassCountEdit, ControlCharactersAndShortcutsPass) {
    PassCountEdit box;
    box.setText(QStringLiteral("123"));
    box.setCursorPosition(3);
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.text(), QStringLiteral("12"));
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);  // select all
    EXPECT_EQ(box.selectedText(), QStringLiteral("12"));
}

TEST(PassCountEdit, PastedTextIsNotFiltered) {
    PassCountEdit box;
    box.clear();
    // This writes to the application clipboard, which is shared beyond this box.
    QApplication::clipboard()->setText(QStringLiteral("3x"));
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), QStringLiteral("3x"));
    box.clear();
    box.paste();
    EXPECT_EQ(box.text(), QStringLiteral("3x"));
}

// Commit strings are inserted at the cursor after the same filtering; e.g. "5次-" after "1" keeps 5
// and -, giving "15-".
TEST(PassCountEdit, InputMethodCommitsAreFiltered) {
    struct Case {
        const char* name;
        QString commit;
        QString after;
    };
    const Case cases[] = {
        {"digits", QStringLiteral("42"), QStringLiteral("142")},
        {"Chinese dropped", QStringLiteral("三"), QStringLiteral("1")},
        {"mixed", QStringLiteral("5次-"), QStringLiteral("15-")},
    };
    for (const Case& c : cases) {
        PassCountEdit box;
        box.setText(QStringLiteral("1"));
        box.setCursorPosition(1);
        QInputMethodEvent event;
        event.setCommitString(c.commit);
        // sendEvent delivers the event at once, so the text can be checked straight after.
        QApplication::sendEvent(&box, &event);
        EXPECT_EQ(box.text(), c.after) << c.name;
    }
}

}  // namespace
