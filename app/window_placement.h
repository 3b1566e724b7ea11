// Where and how large the window opens on a screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The outer size (frame and title bar included) a window of design size `design` opens at in
// `area`, a screen's available area (the screen without its panels and docks, in the toolkit's
// device-independent pixels): the design size where it fits, else as much of the area as there
// is in that direction, but never less than `minimum`.
QSize OpeningOuterSize(const QRect& area, const QSize& design, const QSize& minimum);

// The top-left corner of a window of outer size `outer` in `area`: centred, each division
// rounding towards zero. In a direction in which the area is smaller than the window, the
// window starts at the area's edge instead, so that its title bar and its top-left corner are
// always on the screen.
QPoint PlacedTopLeft(const QRect& area, const QSize& outer);
