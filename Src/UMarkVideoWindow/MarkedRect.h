// What the two ways of marking the capture rectangle (the movable window on X11, the full-screen
// overlay on Wayland) share: writing the rectangle into RecorderOptions and announcing it and its
// text, remembering what was there when marking began so that Cancel can put it back, and
// announcing that marking has ended. The main window listens to the notifier; the marking
// windows know nothing of it.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>

class TMarkedRectNotifier : public QObject {
    Q_OBJECT
public:
    // The rectangle's text as last announced ("" before any).
    const QString& Text() const { return FText; }
    // Announces a text (RectChanged) and keeps it.
    void SetText(const QString& text);
    // Forgets the text without announcing it: a new main window starts with an empty info line.
    void Reset() { FText.clear(); }

Q_SIGNALS:
    // The rectangle in capture pixels (x = RecTop, y = RecLeft) and its text; on Cancel the
    // rectangle and text from before marking.
    void RectChanged(const QRect& rect, const QString& text);
    void MarkingEnded();

private:
    friend void MarkingEnded();
    QString FText;
};

// The one notifier of the program.
TMarkedRectNotifier* MarkedRectNotifier();

// "x,y,w,h" in the order RecTop, RecLeft, RecWidth, RecHeight.
QString MarkedRectText(int32_t top, int32_t left, int32_t width, int32_t height);

// Writes the rectangle (x = RecTop, y = RecLeft) into RecorderOptions and the info line.
void WriteMarkedRect(const QRect& rect);

// The info line's text for a picked window.
QString PickedWindowText(const QString& title, int width, int height);

// The rectangle, and whether a window was to be recorded in its place, at the moment marking
// began; Restore puts both back and shows their text.
class TMarkedRectSnapshot {
public:
    void Take();
    void Restore() const;

private:
    bool m_Window = false;
    QString m_Text;
    int32_t m_Top = 0;
    int32_t m_Left = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

// Lets the user pick a window afresh in place of the rectangle: a pick makes it the window to
// record and shows its text; a failure puts `before` back with the reason. False when the pick
// could not begin.
bool PickWindowInstead(const TMarkedRectSnapshot& before);

// Marking has ended: MarkWindowShown off, and the notifier says so.
void MarkingEnded();
