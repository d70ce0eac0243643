#include "CaptureMapping.h"

#include <cmath>

namespace {

double sane(double ratio) {
    return std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
}

// Edges are left/top inclusive, right/bottom exclusive.
QRect fromEdges(double left, double top, double right, double bottom) {
    const int l = int(left), t = int(top);
    return QRect(l, t, int(right) - l, int(bottom) - t);
}

} // namespace

QRect CaptureToLogical(const QRect& capture, double ratio) {
    const double r = sane(ratio);
    return fromEdges(std::round(capture.left() / r), std::round(capture.top() / r),
                     std::round((capture.left() + capture.width()) / r),
                     std::round((capture.top() + capture.height()) / r));
}

QRect CaptureToLogicalCovering(const QRect& capture, double ratio) {
    const double r = sane(ratio);
    return fromEdges(std::floor(capture.left() / r), std::floor(capture.top() / r),
                     std::ceil((capture.left() + capture.width()) / r),
                     std::ceil((capture.top() + capture.height()) / r));
}

QRect LogicalToCapture(const QRect& logical, double ratio) {
    const double r = sane(ratio);
    return fromEdges(std::round(logical.left() * r), std::round(logical.top() * r),
                     std::round((logical.left() + logical.width()) * r),
                     std::round((logical.top() + logical.height()) * r));
}

QVector<QRect> FrameStrips(const QRect& hole, const QSize& screen, int border) {
    QVector<QRect> strips;
    if (hole.isEmpty() || border <= 0)
        return strips;
    const QRect bounds(QPoint(0, 0), screen);
    const int l = hole.left(), t = hole.top();
    const int r = l + hole.width(), b = t + hole.height();
    for (const QRect& s :
         {QRect(l - border, t - border, hole.width() + 2 * border, border),
          QRect(l - border, b, hole.width() + 2 * border, border),
          QRect(l - border, t, border, hole.height()), QRect(r, t, border, hole.height())}) {
        const QRect cut = s.intersected(bounds);
        if (!cut.isEmpty())
            strips.append(cut);
    }
    return strips;
}
