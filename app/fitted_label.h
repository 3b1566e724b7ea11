// A one-line label whose text is drawn whole inside its box at any scale factor.
#pragma once

#include <QLabel>

// A one-line label, left-aligned, that places its text by the glyphs actually drawn rather
// than by the font's line height: the drawn glyphs are centred vertically in the box. A text
// wider than the box is drawn with narrower glyphs (the font's stretch), and glyphs taller
// than the box are drawn smaller, so that nothing of them is cut: the CJK faces here reach
// further above and below than the ones the layout was made for, and the box of 标签6 is
// lower than its font's character height.
class FittedLabel : public QLabel {
public:
    FittedLabel(const QString& text, QWidget* parent);

    // Where the glyphs of the text are drawn, in the label's coordinates.
    QRectF InkRect() const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Narrows the font until the text fits the box's width.
    void Condense();
    // The scale and the origin of the text's baseline that keep the glyphs inside the box.
    void Place(qreal& scale, QPointF& origin) const;

    bool condensing_ = false;
};
