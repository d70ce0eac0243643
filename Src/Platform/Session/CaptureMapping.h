// Rectangles between the logical coordinates of a screen and the pixels of the picture its
// capture delivers (the whole monitor, (0,0) at its top-left), for windows drawn over the
// captured monitor on Wayland. `ratio` is capture pixels per logical pixel (CapturePixelRatio);
// a ratio that is not a positive number counts as 1.
#pragma once

#include <QRect>
#include <QSize>
#include <QVector>

// Each edge divided by the ratio and rounded to the nearest pixel: where a captured rectangle
// appears on the screen.
QRect CaptureToLogical(const QRect& capture, double ratio);
// The smallest logical rectangle that covers every captured pixel (edges rounded outward), so
// that a ring drawn just outside it never covers a pixel of the capture.
QRect CaptureToLogicalCovering(const QRect& capture, double ratio);
// Each edge multiplied by the ratio and rounded to the nearest pixel; the size follows from the
// rounded edges, so that rectangles that touch on the screen touch in the capture.
QRect LogicalToCapture(const QRect& logical, double ratio);
// The frame around `hole` (logical coordinates of a screen of size `screen`) as four strips
// `border` pixels wide just outside it: top and bottom across the corners, left and right between
// them. Each is cut to the screen; strips left empty are left out, so a hole that fills the
// screen has no frame. No strip ever covers a pixel of the hole.
QVector<QRect> FrameStrips(const QRect& hole, const QSize& screen, int border);
