#include "app/line_pitch.h"

#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <vector>

namespace {

// The label's text broken into lines at `width`, laid out `pitch` apart, each centred on its
// own line box.
void LayOut(QTextLayout& layout, qreal width, int pitch) {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int index = 0;; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const qreal top = index * pitch + (pitch - line.ascent() - line.descent()) / 2;
        line.setPosition(QPointF(0, top));
    }
    layout.endLayout();
}

}  // namespace

PitchedLabel::PitchedLabel(const QString& text, int pitch, QWidget* parent)
    : QLabel(text, parent), pitch_(pitch) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

int PitchedLabel::LineCount() const {
    QTextLayout layout(text(), font());
    LayOut(layout, contentsRect().width(), pitch_);
    return layout.lineCount();
}

void PitchedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.setClipRect(area);
    QTextLayout layout(text(), font());
    LayOut(layout, area.width(), pitch_);
    layout.draw(&painter, area.topLeft());
}

PitchedTextEdit::PitchedTextEdit(int pitch, QWidget* parent) : QTextEdit(parent), pitch_(pitch) {
    setAcceptRichText(false);
    QTextBlockFormat format;
    format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(document());
    cursor.setBlockFormat(format);
    document()->clearUndoRedoStacks();
}

void PitchedTextEdit::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText()) textCursor().insertText(source->text());
}
