/*
 * Fits a window's size to a screen's available area, between its minimum and design sizes, and
 * then centres that size in the area.
 */
#include "app/window_placement.h"

#include <algorithm>

QSize OpeningOuterSize(const QRect& area, const QSize& design, const QSize& minimum) {
    return {std::max(minimum.width(), std::min(design.width(), area.width())),
            std::max(minimum.height(), std::min(design.height(), area.height()))};
}

QPoint PlacedTopLeft(const QRect& area, const QSize& outer) {
    // For an area 1000 wide at x 0 and a window 1200 wide, the offset max(0, -100) is 0, so the
    // window starts at the area's left edge.
    return {area.left() + std::max(0, (area.width() - outer.width()) / 2),
            area.top() + std::max(0, (area.height() - outer.height()) / 2)};
}
