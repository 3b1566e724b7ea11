// The one-line box that holds the number of passes.
#pragma once

#include <QLineEdit>

// A line edit that drops typed characters other than "0" to "9" and "-". Characters below
// code 32 (Backspace, the clipboard shortcuts) and key combinations with Ctrl, Alt or Meta
// pass, and so does pasted text: nothing checks the text as a whole.
class PassCountEdit : public QLineEdit {
public:
    explicit PassCountEdit(QWidget* parent = nullptr);

    // True when a typed character `c` is kept.
    static bool Accepts(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};
