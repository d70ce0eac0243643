// What the two ways of marking the capture rectangle (the movable window on X11, the full-screen
// overlay on Wayland) share: writing the rectangle into RecorderOptions and the main window's
// info line, remembering what was there when marking began so that Cancel can put it back, and
// telling the main window that marking has ended.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

// "x,y,w,h" in the order RecTop, RecLeft, RecWidth, RecHeight.
QString MarkedRectText(int32_t top, int32_t left, int32_t width, int32_t height);

// Writes the rectangle (x = RecTop, y = RecLeft) into RecorderOptions and the info line.
void WriteMarkedRect(const QRect& rect);

// The rectangle and info line at the moment marking began.
class TMarkedRectSnapshot {
public:
    void Take();
    void Restore() const;

private:
    int32_t m_Top = 0;
    int32_t m_Left = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    QString m_Infotext;
};

// Marking has ended: MarkWindowShown off and the main window's Mark image back to its rest.
void MarkingEnded();
