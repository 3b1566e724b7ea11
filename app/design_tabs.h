// A tab control whose pages hold controls at positions measured from the tab control's own
// top-left corner, with a tab strip 32 pixels high so that the pages begin at y = 32. The
// positions are those of the design size; at another size each control follows the tab
// control's edges as its anchors say.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTabWidget>

#include <utility>
#include <vector>

// How far each edge of a control moves when the tab control is larger (or smaller) than its
// design size: the share of the change in width (left, right) or in height (top, bottom), 0 for
// an edge that stays, 1 for one that keeps its distance from the far edge. Two controls side
// by side whose facing edges have the same share stay side by side at any size.
struct Anchors {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Stays where the design puts it, at its design size.
inline constexpr Anchors kFixed{};
// Grows with the tab control in both directions.
inline constexpr Anchors kFill{0, 0, 1, 1};

// `rect`, given at a tab control of `design` size, at a tab control of `size`: each edge moved
// by its share of the change, rounded down, so that edges of equal share move alike.
QRect AnchoredRect(const QRect& rect, const Anchors& anchors, const QSize& design,
                   const QSize& size);

class DesignTabWidget : public QTabWidget {
public:
    // The size at which the controls stand where Place puts them.
    static constexpr QSize kDesignSize{864, 616};

    explicit DesignTabWidget(QWidget* parent);

    // Adds a page captioned `caption` and returns it, to be the parent of its controls.
    QWidget* AddPage(const QString& caption);

    // Puts `control`, a child of one of the pages, at `rect` in the tab control's coordinates
    // (at the design size; see AnchoredRect for another size), and keeps it there when the
    // pages move inside the tab control or the tab control is resized. Placing a control again
    // replaces its place.
    void Place(QWidget* control, const QRect& rect, const Anchors& anchors = kFixed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QPointer<QWidget> control;
        QRect rect;
        Anchors anchors;
    };

    void PlaceOne(const Placed& placed);
    void PlaceAll();

    std::vector<Placed> placed_;
};
