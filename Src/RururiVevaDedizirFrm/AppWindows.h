// The program's windows, owned for a scope: the main window, the Mark window (and where windows
// cannot be placed, the full-screen marking overlay) and the dialogs, each in its global.
#pragma once

class TAppWindows {
public:
    // Makes them in start-up's order: the main window first.
    TAppWindows();
    // Deletes them, the dialogs and the marking windows first and the main window last (also an
    // overlay that the main window made when it was first asked for), and clears their globals.
    // Deleting the main window does not run its close query again.
    ~TAppWindows();
    TAppWindows(const TAppWindows&) = delete;
    TAppWindows& operator=(const TAppWindows&) = delete;
};
