// The frame around the captured rectangle where a window can be neither placed nor asked where
// it is (Wayland): a full-screen, fully transparent window on the captured monitor that takes no
// input and draws only the 2-pixel ring just outside the rectangle, in the colours and at the
// cadence of TFrameForm. The rectangle is in the capture's pixels, (0,0) at the monitor's
// top-left. A compositor may keep other windows above it.
#pragma once

#include "FrameForm.h"

#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>

class QScreen;

class TFrameOverlay : public QWidget, public IFrameWindow {
    Q_OBJECT
public:
    // Builds and shows the overlay on `screen` (null: the primary screen). Call on the GUI thread.
    TFrameOverlay(const TFrameWindowInfo& info, std::shared_ptr<TFrameWindowState> state,
                  QScreen* screen = nullptr);
    ~TFrameOverlay() override;

    // Any thread: the window is destroyed later on the GUI thread.
    void release() override;

    QColor Color() const { return FCadence.Color(); }
    // The captured rectangle in the overlay's coordinates; the ring lies around it.
    QRect Hole() const { return FHole; }

    static constexpr int FBorder = TFrameForm::FBorder;

    // For a window with Qt::WindowTransparentForInput: lets every mouse and touch event through
    // it also on Wayland. The flag alone does that on X11, but Qt's Wayland plugin before 6.6
    // ignores it; there the window gets an input region that lies wholly outside its surface,
    // which the compositor clips to nothing. Call once the window is shown.
    static void MakeInputTransparent(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Tick();

    TFrameCadence FCadence;
    QTimer FTimer;
    QRect FHole;
};
