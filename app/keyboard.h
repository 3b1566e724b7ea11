// The window's keys beyond the controls' own: leaving multi-line boxes with Tab, redoing with
// Ctrl+Y, pressing a focused button with Return, starting a run from the article box.
#pragma once

#include <functional>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QWidget;

// Tab and Shift+Tab move the focus out of `box`; Ctrl+Tab types a tab character; Ctrl+Y
// redoes (Ctrl+Z undoes, as before).
void BindMultiLineBoxKeys(QPlainTextEdit& box);
void BindMultiLineBoxKeys(QTextEdit& box);

// Ctrl+Y redoes in a one-line box.
void BindLineBoxKeys(QLineEdit& box);

// Return and Enter press `button` while it has the focus, as Space does.
void BindButtonKeys(QAbstractButton& button);

// Ctrl+Return and Ctrl+Enter in `control` call `submit`; plain Return keeps its meaning.
void BindSubmitKeys(QWidget& control, std::function<void()> submit);
