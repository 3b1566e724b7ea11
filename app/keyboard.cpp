#include "app/keyboard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <utility>

namespace {

// Calls `handle` for every key press that reaches the watched control before the control
// itself; a press that `handle` takes (returns true) goes no further.
class KeyFilter : public QObject {
public:
    KeyFilter(QWidget& control, std::function<bool(const QKeyEvent&)> handle)
        : QObject(&control), handle_(std::move(handle)) {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && handle_(static_cast<const QKeyEvent&>(*event))) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(const QKeyEvent&)> handle_;
};

// The modifiers that choose a binding; the keypad flag of Enter does not count.
Qt::KeyboardModifiers Chord(const QKeyEvent& key) {
    return key.modifiers() &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool IsReturn(const QKeyEvent& key) {
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool IsRedo(const QKeyEvent& key) {
    return key.key() == Qt::Key_Y && Chord(key) == Qt::ControlModifier;
}

template <class Box>
void BindTextBoxKeys(Box& box) {
    // Plain Tab and Shift+Tab then reach the focus chain instead of the text.
    box.setTabChangesFocus(true);
    new KeyFilter(box, [&box](const QKeyEvent& key) {
        if (key.key() == Qt::Key_Tab && Chord(key) == Qt::ControlModifier) {
            if (!box.isReadOnly()) box.insertPlainText(QStringLiteral("\t"));
            return true;
        }
        if (IsRedo(key)) {
            box.redo();
            return true;
        }
        return false;
    });
}

}  // namespace

void BindMultiLineBoxKeys(QPlainTextEdit& box) { BindTextBoxKeys(box); }

void BindMultiLineBoxKeys(QTextEdit& box) { BindTextBoxKeys(box); }

void BindLineBoxKeys(QLineEdit& box) {
    new KeyFilter(box, [&box](const QKeyEvent& key) {
        if (!IsRedo(key)) return false;
        box.redo();
        return true;
    });
}

void BindButtonKeys(QAbstractButton& button) {
    new KeyFilter(button, [&button](const QKeyEvent& key) {
        if (!IsReturn(key) || Chord(key) != Qt::NoModifier) return false;
        if (button.isEnabled()) button.click();
        return true;
    });
}

void BindSubmitKeys(QWidget& control, std::function<void()> submit) {
    new KeyFilter(control, [submit = std::move(submit)](const QKeyEvent& key) {
        if (!IsReturn(key) || Chord(key) != Qt::ControlModifier) return false;
        submit();
        return true;
    });
}
