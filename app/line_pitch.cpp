#include "app/line_pitch.h"

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextLayout>

namespace {

// The label's text broken into lines at `width`, laid out `pitch` apart. Each line's baseline
// is placed so that the glyphs the text actually draws (from the top of the tallest to the
// bottom of the lowest, punctuation included) are centred in the line's pitch, whatever the
// faces' own ascents: with lines about one character height apart, the box has no room for
// a face's line gap, and a glyph placed by it would be cut at the box's last edge.
void LayOut(QTextLayout& layout, qreal width, int pitch) {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QPainterPath glyphs;
    glyphs.addText(QPointF(0, 0), layout.font(), layout.text());
    const QRectF ink = glyphs.boundingRect();
    const qreal baseline = (pitch - ink.height()) / 2.0 - ink.top();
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
    // Drawn from the outlines as laid out: hinting would move a glyph's edge by up to half a
    // pixel, and the lines leave less than a pixel to the box's edges.
    QFont unhinted = font();
    unhinted.setHintingPreference(QFont::PreferNoHinting);
    QTextLayout layout(text(), unhinted);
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
