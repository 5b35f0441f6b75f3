/*
 * Works out where a drop-down window fits beside its host control and applies the result to the
 * widget. The calculation is kept apart from the widgets and uses outer sizes, frame included.
 */
#include "dictionaries/Placement.h"

#include <QScreen>
#include <QWidget>

namespace kt {

QRect dropDownPlacement(const QRect &workArea, const QPoint &hostTopLeft, int hostHeight, const QSize &windowSize)
{
    const int waLeft = workArea.x();
    const int waTop = workArea.y();
    // QRect::right() would give x + width - 1, so the edges are computed by hand.
    const int waRight = workArea.x() + workArea.width();
    const int waBottom = workArea.y() + workArea.height();
    const int hx = hostTopLeft.x();
    const int hy = hostTopLeft.y();
    const int hh = hostHeight;

    int left = hx;
    int top = hy + hh + 1;
    int width = windowSize.width();
    int height = windowSize.height();

    if (workArea.width() < width)
        width = workArea.width();
    if (left + width > waRight)
        left = waRight - width;
    if (left < waLeft)
        left = waLeft;
    // With a work area from 0 to 768, a host at y 700 of height 20 and a window 300 high, the top
    // of 721 overflows; 700 above beats 48 below, so the top becomes 400.
    if (top + height > waBottom && (hy - waTop > waBottom - hy - hh))
        top = hy - height;
    if (top < waTop) {
        height -= waTop - top;
        top = waTop;
    }
    if (top + height > waBottom)
        height = waBottom - top;
    return QRect(left, top, width, height);
}

void placeBelow(QWidget *window, const QWidget *host)
{
    if (!window || !host)
        return;
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    const QScreen *screen = host->screen();
    const QRect workArea = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The frame (title bar, borders) counts as part of the window.
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QSize extra(frame.width() - client.width(), frame.height() - client.height());
    const QRect r = dropDownPlacement(workArea, host->mapToGlobal(QPoint(0, 0)), host->height(), frame.size());
    window->move(r.topLeft());
    // resize() takes the size without the frame, so the frame's share is subtracted.
    window->resize(QSize(r.width() - extra.width(), r.height() - extra.height()));
}

} // namespace kt
