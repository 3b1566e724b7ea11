// A tab control whose pages hold controls at positions measured from the tab control's own
// top-left corner, with a tab strip 32 pixels high so that the pages begin at y = 32.
#pragma once

#include <QPointer>
#include <QRect>
#include <QTabWidget>

#include <utility>
#include <vector>

class DesignTabWidget : public QTabWidget {
public:
    explicit DesignTabWidget(QWidget* parent);

    // Adds a page captioned `caption` and returns it, to be the parent of its controls.
    QWidget* AddPage(const QString& caption);

    // Puts `control`, a child of one of the pages, at `rect` in the tab control's coordinates,
    // and keeps it there when the pages move inside the tab control.
    void Place(QWidget* control, const QRect& rect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceAll();

    std::vector<std::pair<QPointer<QWidget>, QRect>> placed_;
};
