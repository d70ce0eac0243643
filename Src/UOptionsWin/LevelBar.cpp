#include "LevelBar.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFloorDb = -60.0f;

// The share of the bar that a peak fills, 0 to 1.
float shareOf(float peak) {
    const float db = peak > 0 ? 20.0f * std::log10(peak) : kFloorDb;
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
}

// For screen readers: a level indicator whose value is the filled share in percent; its name
// (set by the dialog) says which source it measures.
class TLevelBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TLevelBarAccessible(TLevelBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override {
        return int(std::lround(100.0f * shareOf(static_cast<const TLevelBar*>(widget())->level())));
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* levelBarAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TLevelBar") && object && object->isWidgetType())
        return new TLevelBarAccessible(static_cast<TLevelBar*>(object));
    return nullptr;
}

} // namespace

TLevelBar::TLevelBar(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(levelBarAccessible);
        return true;
    }();
    (void)factoryInstalled;
}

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
    const float share = shareOf(FLevel);
    const int w = int(std::lround(share * float(frame.width() - 1)));
    if (w > 0)
        p.fillRect(QRect(frame.left() + 1, frame.top() + 1, w, frame.height() - 1),
                   FLevel >= 0.99f ? QColor(200, 40, 40) : QColor(40, 170, 60));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
}
