/*
 * Filters what reaches the pass-count box one event at a time. Key presses and input-method
 * commits are checked character by character with Accepts: an event whose text survives whole goes
 * to QLineEdit unchanged, and one with characters dropped is replaced by its kept part.
 */
#include "app/pass_count_edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <limits>

namespace {

QString Filtered(const QString& typed) {
    QString kept;
    for (QChar c : typed) {
        if (PassCountEdit::Accepts(c)) kept += c;
    }
    return kept;
}

}  // namespace

PassCountEdit::PassCountEdit(QWidget* parent) : QLineEdit(parent) {
    // QLineEdit's default limit of 32767 characters is lifted, so long text is not cut.
    setMaxLength(std::numeric_limits<int>::max());
}

bool PassCountEdit::Accepts(QChar c) {
    return c.unicode() < 32 || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('-');
}

void PassCountEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    constexpr auto kShortcutModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Keys without text, such as arrows, and Ctrl, Alt or Meta combinations such as Ctrl+V go
    // through untouched, so editing and pasting keep working.
    if (typed.isEmpty() || (event->modifiers() & kShortcutModifiers)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString kept = Filtered(typed);
    if (kept == typed) {
        QLineEdit::keyPressEvent(event);
    } else {
        // Some characters of this key were dropped: type the others, if any.
        if (!kept.isEmpty()) insert(kept);
        event->accept();
    }
}

void PassCountEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString kept = Filtered(event->commitString());
    if (kept == event->commitString()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // The preedit string and attributes are carried over so a composition under way still shows;
    // only the committed part is filtered.
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}
