// Marking the rectangle to record where a window can be neither placed nor asked where it is
// (Wayland): a full-screen, translucent overlay on the recorded monitor that dims everything but
// the marked rectangle. Dragging outside the rectangle draws a new one, dragging inside moves it,
// its eight handles size it. While it is shown, every change puts the rectangle, in the capture's
// pixels with (0,0) at the monitor's top-left, into RecorderOptions and the main window's info
// line at once, as the Mark video window does; Accept (Enter) keeps it, Cancel (Escape) puts
// back the rectangle and info line of the moment the overlay was shown.
#pragma once

#include "MarkedRect.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPushButton;
class QScreen;

class TMarkVideoOverlay : public QWidget {
    Q_OBJECT
public:
    explicit TMarkVideoOverlay(QWidget* parent = nullptr);

    QPushButton* ButtAccept;
    QPushButton* Buttcancel;

    // Shows the overlay full-screen on `screen` (null: the primary screen), where the recording
    // is made, with the rectangle of RecorderOptions.
    void Open(QScreen* screen = nullptr);

    void ButtAcceptClick();
    // Closes the overlay and puts back the rectangle and info line of the moment it was shown.
    void ButtcancelClick();

    // The marked rectangle in the overlay's coordinates: the screen's logical coordinates less
    // the screen's top-left corner.
    QRect MarkedRect() const { return m_Rect; }
    // Capture pixels per logical pixel of the overlay's screen, as read when it was shown.
    double Ratio() const { return m_Ratio; }
    // Where the handle for these edges (one edge, or two for a corner) is drawn and grabbed.
    QRect HandleRect(Qt::Edges edges) const;
    // The edges a press at `p` sizes: a handle's, or none.
    Qt::Edges HandleAt(QPoint p) const;
    // The mouse cursor over `p`.
    Qt::CursorShape CursorAt(QPoint p) const;

    // The smallest width and height of a rectangle, in logical pixels.
    static constexpr int MinSize = 8;
    // The drawn handle's side and the side of the square around it that grabs it.
    static constexpr int HandleSize = 8;
    static constexpr int HandleGrab = 14;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class TDrag { None, Draw, Move, Resize };

    // The screen's area in the overlay's coordinates.
    QRect Bounds() const;
    // `r` at least MinSize and at most the screen in each direction, moved onto the screen.
    QRect Fitted(QRect r) const;
    // Makes `r` the marked rectangle: buttons, picture, RecorderOptions and info line.
    void Apply(const QRect& r);
    // RecorderOptions and the info line, while the Mark command has the overlay shown.
    void WriteRect();
    void PlaceButtons();
    QRect SizeLabelRect(const QString& text) const;
    QRect HintRect() const;

    QScreen* m_Screen = nullptr;
    double m_Ratio = 1.0;
    QRect m_Rect;
    TDrag m_Drag = TDrag::None;
    Qt::Edges m_Edges;
    QPoint m_PressPos;
    QRect m_PressRect;
    // What Cancel puts back: the rectangle and info line when the overlay was last shown.
    TMarkedRectSnapshot m_Shown;
};

// Created at start-up on Wayland sessions (or by the main window on first use); null otherwise.
extern TMarkVideoOverlay* MarkVideoOverlay;
