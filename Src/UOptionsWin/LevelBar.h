// A small horizontal bar showing a sound level: empty for silence, full at full scale, on a
// decibel scale from -60 dB so that quiet sources show too.
#pragma once

#include <QWidget>

class TLevelBar : public QWidget {
    Q_OBJECT
public:
    explicit TLevelBar(QWidget* parent = nullptr);
    // The peak, 0 to 1 (clamped).
    void setLevel(float peak);
    float level() const { return FLevel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float FLevel = 0.0f;
};
