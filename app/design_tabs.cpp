/*
 * Places controls on tab pages using design coordinates relative to the tab widget itself. Place
 * records a control's rect and anchors in placed_ and positions it at once. After that, PlaceAll
 * repositions every recorded control whenever the tab widget is resized, or a watched page or
 * stack widget moves or resizes. Each position comes from AnchoredRect against kDesignSize and is
 * then shifted by the page's origin into page coordinates.
 */
#include "app/design_tabs.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTabBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTabStripHeight = 32;

// A tab bar whose tabs are all kTabStripHeight high, whatever their font asks for.
class FixedHeightTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override {
        return {QTabBar::tabSizeHint(index).width(), kTabStripHeight};
    }
    QSize minimumTabSizeHint(int index) const override {
        return {QTabBar::minimumTabSizeHint(index).width(), kTabStripHeight};
    }
};

// `share` of `change` pixels, rounded down.
int Share(int change, double share) { return static_cast<int>(std::floor(change * share)); }

}  // namespace

QRect AnchoredRect(const QRect& rect, const Anchors& anchors, const QSize& design,
                   const QSize& size) {
    // Example: design width 864 and actual width 964 give dw = 100. With left 0.5 and right 1, a
    // rect at x 10 with width 100 becomes left 60 and right 210, so width 150.
    const int dw = size.width() - design.width();
    const int dh = size.height() - design.height();
    // Share rounds down with floor, so for dw = -3 and share 0.5 an edge moves by -2. Edges with
    // the same share therefore always move by the same amount.
    const int left = rect.left() + Share(dw, anchors.left);
    const int top = rect.top() + Share(dh, anchors.top);
    const int right = rect.left() + rect.width() + Share(dw, anchors.right);
    const int bottom = rect.top() + rect.height() + Share(dh, anchors.bottom);
    // The width and height are clamped at zero when shrinking pushes the right edge past the left
    // edge.
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

DesignTabWidget::DesignTabWidget(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new FixedHeightTabBar(this));
    // Without the pane frame the pages fill the control below the tab strip exactly.
    setDocumentMode(true);
    // Watches the stacked widget that holds the pages, so that a move of the whole page area also
    // triggers re-placing.
    for (QStackedWidget* stack : findChildren<QStackedWidget*>(Qt::FindDirectChildrenOnly)) {
        stack->installEventFilter(this);
    }
}

QWidget* DesignTabWidget::AddPage(const QString& caption) {
    auto* page = new QWidget;
    page->installEventFilter(this);
    addTab(page, caption);
    return page;
}

void DesignTabWidget::Place(QWidget* control, const QRect& rect, const Anchors& anchors) {
    const auto same = [control](const Placed& placed) { return placed.control == control; };
    const auto found = std::find_if(placed_.begin(), placed_.end(), same);
    // Each control keeps a single entry, so PlaceAll never puts a control back at an old rect.
    if (found != placed_.end()) {
        *found = {control, rect, anchors};
        PlaceOne(*found);
    } else {
        placed_.push_back({control, rect, anchors});
        PlaceOne(placed_.back());
    }
}

bool DesignTabWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) PlaceAll();
    // The event still goes on to the base class; the filter never consumes it.
    return QTabWidget::eventFilter(watched, event);
}

void DesignTabWidget::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    PlaceAll();
}

void DesignTabWidget::PlaceOne(const Placed& placed) {
    // A control that has been destroyed is skipped, because its QPointer has become null.
    if (!placed.control) return;
    // The control's parent must lie inside this widget for mapTo to be valid. For a page below the
    // tab strip this origin is usually (0, 32).
    const QPoint pageOrigin = placed.control->parentWidget()->mapTo(this, QPoint(0, 0));
    placed.control->setGeometry(
        AnchoredRect(placed.rect, placed.anchors, kDesignSize, size()).translated(-pageOrigin));
}

void DesignTabWidget::PlaceAll() {
    for (const Placed& placed : placed_) PlaceOne(placed);
}
