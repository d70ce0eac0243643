#include "MovingWindow.h"

#include <chrono>
#include <cstdio>

#include <X11/Xlib.h>

TMovingWindow::TMovingWindow() : FThread([this] { Run(); }) {}

TMovingWindow::~TMovingWindow() {
    FStop = true;
    FThread.join();
}

void TMovingWindow::Run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display: the screen stays still\n");
        return;
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(d, w);
    for (unsigned i = 0; !FStop.load(); ++i) {
        XSetWindowBackground(d, w, (i * 0x10305) & 0xffffff);
        XMoveWindow(d, w, int(i * 7 % 1700), int(i * 3 % 880));
        XClearWindow(d, w);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}
