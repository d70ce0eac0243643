// A window that shows picture 7 of the test pattern (TestMedia.h), pixel for pixel, for tests
// that read the screen back and compare, and counts the presses of the left button on it.
#pragma once

#include "TestMedia.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <vector>

class TPatternWindow : public QWidget {
public:
    static constexpr int Width = 1920, Height = 1080;

    TPatternWindow() : FPixels(PatternFrame(Width, Height, 7)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // BGRA, Width x Height.
    const std::vector<uint8_t>& Pixels() const { return FPixels; }
    // Presses of the left button so far, and where the last one was.
    int Presses() const { return FPresses; }
    QPoint LastPress() const { return FLastPress; }
    // Black in place of the picture while `blank`, the window staying where it is.
    void SetBlank(bool blank) {
        FBlank = blank;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (FBlank) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        const QImage img(FPixels.data(), Width, Height, Width * 4, QImage::Format_RGB32);
        painter.drawImage(0, 0, img);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            ++FPresses;
            FLastPress = event->position().toPoint();
        }
        QWidget::mousePressEvent(event);
    }

private:
    std::vector<uint8_t> FPixels;
    int FPresses = 0;
    bool FBlank = false;
    QPoint FLastPress;
};
