#include "app/line_pitch.h"

#include <QFontInfo>
#include <QMimeData>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextLayout>

namespace {

// The label's text broken into lines at `width`, laid out `pitch` apart. Each line's baseline
// sits where a CJK face puts it in a character cell (0.88 of the character height from the
// top), with the cell centred in the line's pitch, whatever the faces' own ascents.
void LayOut(QTextLayout& layout, qreal width, int pitch) {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const int pixelSize = QFontInfo(layout.font()).pixelSize();
    const qreal baseline = (pitch - pixelSize) / 2.0 + 0.88 * pixelSize;
    layout.beginLayout();
    for (int index = 0;; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, index * pitch + baseline - line.ascent()));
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

PitchedTextEdit::PitchedTextEdit(int pitch, QWidget* parent) : QTextEdit(parent) {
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
