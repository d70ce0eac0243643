#include "LevelBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFloorDb = -60.0f;

} // namespace

TLevelBar::TLevelBar(QWidget* parent) : QWidget(parent) {}

void TLevelBar::setLevel(float peak) {
    peak = std::clamp(peak, 0.0f, 1.0f);
    if (peak == FLevel)
        return;
    FLevel = peak;
    update();
}

void TLevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(frame, palette().color(QPalette::Base));
    const float db = FLevel > 0 ? 20.0f * std::log10(FLevel) : kFloorDb;
    const float share = std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
    const int w = int(std::lround(share * float(frame.width() - 1)));
    if (w > 0)
        p.fillRect(QRect(frame.left() + 1, frame.top() + 1, w, frame.height() - 1),
                   FLevel >= 0.99f ? QColor(200, 40, 40) : QColor(40, 170, 60));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
}
