#include "app/box_text.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

#include "text/codepage.h"

Text TextFromBox(const QString& boxText) {
    QString withBreaks = boxText;
    withBreaks.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Utf8ToGbk(withBreaks.toUtf8().toStdString());
}

QString BoxFromText(const Text& text) {
    QString box = QString::fromStdString(GbkToUtf8(text));
    box.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    box.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return box;
}

// A text document turns paragraph and line separators into "\n" in its plain text.
Text ReadBox(const QPlainTextEdit& box) { return TextFromBox(box.toPlainText()); }

void WriteBox(QPlainTextEdit& box, const Text& text) { box.setPlainText(BoxFromText(text)); }

void ReplaceBoxText(QPlainTextEdit& box, const Text& text, bool joinPrevious) {
    ReplaceBoxText(box, BoxFromText(text), joinPrevious);
}

void ReplaceBoxText(QPlainTextEdit& box, const QString& text, bool joinPrevious) {
    QTextCursor cursor(box.document());
    if (joinPrevious) {
        cursor.joinPreviousEditBlock();
    } else {
        cursor.beginEditBlock();
    }
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

Text ReadBox(const QTextEdit& box) { return TextFromBox(box.toPlainText()); }

// The text goes in through a cursor over the whole document, so that every new line takes the
// format of the first, as typed lines do.
void WriteBox(QTextEdit& box, const Text& text) {
    QTextCursor cursor(box.document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(BoxFromText(text));
}

Text ReadBox(const QLineEdit& box) { return TextFromBox(box.text()); }

void WriteBox(QLineEdit& box, const Text& text) { box.setText(BoxFromText(text)); }
