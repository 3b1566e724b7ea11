#include "app/design_tabs.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTabBar>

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

}  // namespace

DesignTabWidget::DesignTabWidget(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new FixedHeightTabBar(this));
    // Without the pane frame the pages fill the control below the tab strip exactly.
    setDocumentMode(true);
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

void DesignTabWidget::Place(QWidget* control, const QRect& rect) {
    placed_.emplace_back(control, rect);
    PlaceAll();
}

bool DesignTabWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) PlaceAll();
    return QTabWidget::eventFilter(watched, event);
}

void DesignTabWidget::PlaceAll() {
    for (const auto& [control, rect] : placed_) {
        if (!control) continue;
        const QPoint pageOrigin = control->parentWidget()->mapTo(this, QPoint(0, 0));
        control->setGeometry(rect.translated(-pageOrigin));
    }
}
