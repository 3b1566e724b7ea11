// Where a window of fixed size opens on a screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The top-left corner of a window of outer size `outer` (frame and title bar included) in
// `area`, a screen's available area (the screen without its panels and docks, in the
// toolkit's device-independent pixels): centred, each division rounding towards zero. In a
// direction in which the area is smaller than the window, the window starts at the area's edge
// instead, so that its title bar and its top-left corner are always on the screen.
QPoint PlacedTopLeft(const QRect& area, const QSize& outer);
