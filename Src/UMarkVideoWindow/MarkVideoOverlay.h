// Marking the rectangle to record where a window can be neither placed nor asked where it is
// (Wayland): a full-screen overlay on the recorded monitor that shows the screen's picture as it
// was when marking began (ScreenBackdrop.h), dimmed everywhere but the marked rectangle; where no
// picture can be had it is translucent instead. Dragging outside the rectangle draws a new one,
// dragging inside moves it, its eight handles size it. While it is shown, every change puts the
// rectangle, in the capture's pixels with (0,0) at the monitor's top-left, into RecorderOptions and
// the main window's info line at once, as the Mark video window does; Accept (Enter) keeps it,
// Cancel (Escape) puts back the rectangle and info line of the moment the overlay was shown.
#pragma once

#include "MarkedRect.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QScreen;

class TMarkVideoOverlay : public QWidget {
    Q_OBJECT
public:
    explicit TMarkVideoOverlay(QWidget* parent = nullptr);

    QPushButton* ButtAccept;
    QPushButton* Buttcancel;
    // "Record a window", where the session can pick one; in its place a line that says why
    // not where it cannot.
    QPushButton* ButtPickWindow;
    QLabel* NoWindowText;

    // Shows the overlay full-screen on `screen` (null: the primary screen), where the recording
    // is made, with the rectangle of RecorderOptions, once the screen's picture is at hand
    // (at once where it already is; a close before then cancels the showing).
    void Open(QScreen* screen = nullptr);
    // The screen's picture behind the rectangle, in the capture's pixels; null when none.
    QImage Backdrop() const { return m_Backdrop; }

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
    // Offers "Record a window" or says why it is not offered, as the session's picker says.
    void UpdateWindowChoice();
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
    // The screen's picture, taken before the overlay covers the screen.
    QImage m_Backdrop;
    // Counts the Open calls, so that a picture that arrives after a close or a later Open is
    // dropped.
    int m_OpenSerial = 0;
};

// Created at start-up on Wayland sessions (or by the main window on first use); null otherwise.
extern TMarkVideoOverlay* MarkVideoOverlay;
