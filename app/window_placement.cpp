#include "app/window_placement.h"

#include <algorithm>

QPoint PlacedTopLeft(const QRect& area, const QSize& outer) {
    return {area.left() + std::max(0, (area.width() - outer.width()) / 2),
            area.top() + std::max(0, (area.height() - outer.height()) / 2)};
}
