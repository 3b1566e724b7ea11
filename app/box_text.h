// The text of an edit box as the workflows read and write it: GBK (code page 936) with "\r\n"
// line breaks, converted through our own code-page routines.
#pragma once

#include <QString>

#include "text/types.h"

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

// The GBK form of a box's text: every line break becomes "\r\n", and a character that GBK
// lacks becomes what Utf8ToGbk makes of it.
Text TextFromBox(const QString& boxText);

// The box form of a GBK text: "\r\n", a lone "\r" and a lone "\n" each become one line break.
QString BoxFromText(const Text& text);

Text ReadBox(const QPlainTextEdit& box);
// Replaces the whole text of `box`.
void WriteBox(QPlainTextEdit& box, const Text& text);
// Replaces the whole text of `box` as one step that Ctrl+Z takes back; with `joinPrevious`,
// as part of the box's latest undo step.
void ReplaceBoxText(QPlainTextEdit& box, const Text& text, bool joinPrevious = false);
// ReplaceBoxText of a text already in the box's form.
void ReplaceBoxText(QPlainTextEdit& box, const QString& text, bool joinPrevious = false);
Text ReadBox(const QTextEdit& box);
// Replaces the whole text of `box`; the lines keep the format of its first line.
void WriteBox(QTextEdit& box, const Text& text);
Text ReadBox(const QLineEdit& box);
// Replaces the whole text of `box`.
void WriteBox(QLineEdit& box, const Text& text);
