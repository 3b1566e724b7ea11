// Text controls whose lines follow one another at a fixed pitch. The window's design fits its
// texts to faces whose lines are about one character height apart; the CJK faces of this host
// put nearly half a character more between lines, which would push the last lines of these
// texts out of their boxes.
#pragma once

#include <QLabel>
#include <QTextEdit>

// A label that wraps its text at word boundaries from its top-left corner, its lines `pitch`
// pixels apart.
class PitchedLabel : public QLabel {
public:
    PitchedLabel(const QString& text, int pitch, QWidget* parent);

    int Pitch() const { return pitch_; }
    // The number of lines the text takes at the label's width.
    int LineCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pitch_;
};

// A multi-line plain-text box, its lines `pitch` pixels apart. Typed, written (WriteBox) and
// pasted lines keep the pitch: each new line takes the format of the line it is made from.
class PitchedTextEdit : public QTextEdit {
public:
    PitchedTextEdit(int pitch, QWidget* parent);

protected:
    // Pasted or dropped text goes in as plain text through the box's cursor.
    void insertFromMimeData(const QMimeData* source) override;
};
