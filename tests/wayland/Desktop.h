// What the tests of the whole program need of the Wayland desktop they run on, beyond the pointer
// and the window list of WaylandTestSupport.h: the program to start, a window that fills the
// screen, closing the program as the desktop's user does, and whether the desktop lets a program
// draw small surfaces above its windows.
#pragma once

#include "LayerFrame.h"
#include "WaylandTestSupport.h"

#include <QProcess>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

// The program under test.
inline QString ProgramToTest() {
    return QStringLiteral(KVC_PROGRAM);
}

// The screen rectangle of a window of process `pid` called `title` that has a size, or empty.
inline QRect WindowRect(qint64 pid, const QString& title) {
    for (const DesktopWindow& w : DesktopWindows())
        if (w.pid == pid && w.title == title && !w.rect.isEmpty())
            return w.rect;
    return {};
}

// Shows `window` (of this process, frameless) over the whole `screen` and waits until the desktop
// has put it there; its rectangle. sway tiles the only tiled window over the screen once its
// border is off (full screen there would cover the program's windows too); GNOME is asked for full
// screen, again when it leaves the window where it first put it.
inline QRect ShowCoveringTheScreen(QWidget& window, const QString& title, const QRect& screen) {
    if (OnSway())
        window.show();
    else
        window.showFullScreen();
    if (!QTest::qWaitForWindowExposed(&window, kWaitMs))
        return {};
    QRect r;
    (void)QTest::qWaitFor(
        [&] {
            if (OnSway()) {
                QProcess swaymsg;
                swaymsg.setProcessChannelMode(QProcess::MergedChannels); // title not known yet
                swaymsg.start("swaymsg", {QString("[title=\"%1\"] border none").arg(title)});
                swaymsg.waitForFinished(kWaitMs);
            }
            r = WindowRect(QCoreApplication::applicationPid(), title);
            if (r != screen && !OnSway())
                window.showFullScreen();
            return r == screen;
        },
        kWaitMs);
    return r;
}

// A spot of the main window's background that does nothing when clicked, from the window's
// top-left corner: the info box, which only shows the rectangle.
constexpr QPoint kInertSpot(170, 45);

// Asks the program to close as the desktop does when the user closes its window: sway's kill, or
// Alt+F4 on the focused window (GNOME) through the pointer tool's keyboard.
inline bool CloseAsTheDesktopDoes(qint64 pid, VirtualPointerProcess& pointer) {
    if (OnSway())
        return QProcess::execute("swaymsg", {QString("[pid=%1] kill").arg(pid)}) == 0;
    return pointer.Send("key alt+f4") == "ok";
}

// Whether the desktop lets a program draw small surfaces above its windows (the wlroots layer
// shell), where the program draws its frame around the recorded rectangle.
inline bool DesktopHasLayerShell() {
    std::string error;
    const std::unique_ptr<TLayerFrame> probe = TLayerFrame::Connect(&error);
    if (!probe)
        return false;
    (void)QTest::qWaitFor([&] { return probe->Dispatch() != TLayerFrame::TState::Connecting; },
                          kWaitMs);
    return probe->State() == TLayerFrame::TState::Ready;
}
