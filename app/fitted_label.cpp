#include "app/fitted_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Pixels kept free between the glyphs and each edge of the box, for the rounding and
// anti-aliasing of a rasteriser at a fractional scale factor.
constexpr qreal kMargin = 1.0;

// The outline bounds of `text` drawn in `font` with its baseline at the origin.
QRectF GlyphBounds(const QString& text, const QFont& font) {
    QPainterPath path;
    path.addText(QPointF(0, 0), font, text);
    return path.boundingRect();
}

}  // namespace

FittedLabel::FittedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    Condense();
}

void FittedLabel::Condense() {
    if (condensing_) return;
    condensing_ = true;
    QFont font = this->font();
    font.setStretch(QFont::Unstretched);
    const int available = contentsRect().width();
    const int needed = QFontMetrics(font).horizontalAdvance(text());
    if (needed > available && available > 0) {
        font.setStretch(std::max(1, available * 100 / needed));
    }
    if (font != this->font()) setFont(font);
    condensing_ = false;
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) Condense();
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Condense();
}

void FittedLabel::Place(qreal& scale, QPointF& origin) const {
    const QRectF box = QRectF(contentsRect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QRectF glyphs = GlyphBounds(text(), font());
    scale = 1.0;
    if (glyphs.height() > box.height()) scale = box.height() / glyphs.height();
    // The pen starts at the left edge as in any label; only a glyph that reaches left of its
    // pen position is moved in.
    const qreal left = std::max<qreal>(contentsRect().left(), box.left() - glyphs.left() * scale);
    if (glyphs.right() * scale > box.right() - left && glyphs.right() > 0) {
        scale = std::min(scale, (box.right() - left) / glyphs.right());
    }
    const qreal top = box.top() + (box.height() - glyphs.height() * scale) / 2;
    origin = QPointF(left, top - glyphs.top() * scale);
}

QRectF FittedLabel::InkRect() const {
    qreal scale;
    QPointF origin;
    Place(scale, origin);
    const QRectF glyphs = GlyphBounds(text(), font());
    return {origin + glyphs.topLeft() * scale, glyphs.size() * scale};
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    qreal scale;
    QPointF origin;
    Place(scale, origin);
    painter.translate(origin);
    painter.scale(scale, scale);
    painter.drawText(QPointF(0, 0), text());
}
