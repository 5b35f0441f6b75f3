#pragma once
// Placement of a drop-down window below the control that opened it, kept
// inside the desktop work area (the scale window and the types list).

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kt {

// The window's outer rectangle for a window of the given outer size, opened
// by a host control whose top-left corner (screen coordinates) is hostTopLeft
// and whose height is hostHeight, inside the work area (right and bottom
// edges taken as x + width and y + height):
//  1. below the host, one pixel under it, left-aligned with it;
//  2. no wider than the work area;
//  3-4. shifted left so that it ends at the work area's right edge, but never
//     left of its left edge;
//  5. above the host when it passes the bottom edge and there is more room
//     above the host than below it;
//  6. cut at the top edge;
//  7. cut at the bottom edge.
QRect dropDownPlacement(const QRect &workArea, const QPoint &hostTopLeft, int hostHeight, const QSize &windowSize);

// Moves and resizes a top-level window below a host widget by the rule above,
// using the work area of the host's screen.
void placeBelow(QWidget *window, const QWidget *host);

} // namespace kt
