#include "MarkedRect.h"

#include "UPublic.h"
#include "WindowPicker.h"

namespace {

QRect OptionsRect() {
    return QRect(RecorderOptions.RecTop, RecorderOptions.RecLeft, RecorderOptions.RecWidth,
                 RecorderOptions.RecHeight);
}

} // namespace

TMarkedRectNotifier* MarkedRectNotifier() {
    static TMarkedRectNotifier notifier;
    return &notifier;
}

void TMarkedRectNotifier::SetText(const QString& text) {
    FText = text;
    Q_EMIT RectChanged(OptionsRect(), text);
}

QString MarkedRectText(int32_t top, int32_t left, int32_t width, int32_t height) {
    return QString("%1,%2,%3,%4").arg(top).arg(left).arg(width).arg(height);
}

void WriteMarkedRect(const QRect& rect) {
    RecorderOptions.RecTop = rect.x();
    RecorderOptions.RecLeft = rect.y();
    RecorderOptions.RecWidth = rect.width();
    RecorderOptions.RecHeight = rect.height();
    MarkedRectNotifier()->SetText(MarkedRectText(RecorderOptions.RecTop, RecorderOptions.RecLeft,
                                                 RecorderOptions.RecWidth,
                                                 RecorderOptions.RecHeight));
}

QString PickedWindowText(const QString& title, int width, int height) {
    const QString size = QString("%1 x %2").arg(width).arg(height);
    return title.isEmpty() ? "Window, " + size : "Window \"" + title + "\", " + size;
}

void TMarkedRectSnapshot::Take() {
    m_Window = RecorderOptions.CaptureWindow;
    m_Text = MarkedRectNotifier()->Text();
    m_Top = RecorderOptions.RecTop;
    m_Left = RecorderOptions.RecLeft;
    m_Width = RecorderOptions.RecWidth;
    m_Height = RecorderOptions.RecHeight;
}

void TMarkedRectSnapshot::Restore() const {
    RecorderOptions.RecTop = m_Top;
    RecorderOptions.RecLeft = m_Left;
    RecorderOptions.RecWidth = m_Width;
    RecorderOptions.RecHeight = m_Height;
    RecorderOptions.CaptureWindow = m_Window;
    if (m_Window) {
        MarkedRectNotifier()->SetText(m_Text);
        return;
    }
    // The info line shows the rectangle now in effect, also when it was still empty because
    // nothing had been marked since the start.
    MarkedRectNotifier()->SetText(MarkedRectText(m_Top, m_Left, m_Width, m_Height));
}

void MarkingEnded() {
    MarkWindowShown = false;
    Q_EMIT MarkedRectNotifier()->MarkingEnded();
}

bool PickWindowInstead(const TMarkedRectSnapshot& before) {
    IWindowPicker* picker = WindowPicker();
    if (!picker)
        return false;
    picker->Forget(); // the user chooses afresh
    return picker->Pick(
        [](const TPickedWindow& window) {
            PickedWindowId = window.Id;
            RecorderOptions.CaptureWindow = true;
            MarkedRectNotifier()->SetText(
                PickedWindowText(window.Title, window.Width, window.Height));
        },
        [before](const QString& why) {
            // What was there before, and why it stays.
            before.Restore();
            MarkedRectNotifier()->SetText(MarkedRectNotifier()->Text() + " (" + why + ")");
        });
}
