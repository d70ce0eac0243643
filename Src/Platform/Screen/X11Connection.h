// X connections of the screen sources (X11Connection.cpp). Thread-safe: each connection is used
// by one thread at a time; the error records are guarded by a lock of their own.
#pragma once

#include <atomic>

#include <X11/Xlib.h>

namespace x11conn {

// The first X error recorded on the connection since the last call, 0 if none.
int takeError(Display* display);
// Opens the default display with its errors recorded (takeError) and a lost connection marking
// *broken instead of ending the process; null when there is no display.
Display* openDisplay(std::atomic<bool>* broken);
// Closes a connection of openDisplay; a broken one is only forgotten (see the definition).
void closeDisplay(Display* display, bool broken);
// The window-manager frame around a window: its ancestor that is a child of the root (the
// window itself when it is a child of the root).
bool frameOf(Display* display, Window window, Window* frame);
// Root position of a window's outer top-left corner (inside its border for `inner`).
bool originOf(Display* display, Window window, bool inner, int* x, int* y);

} // namespace x11conn
