// What the main window offers beyond its own surface: global hotkeys (start or stop, pause or
// resume, from any window), a desktop notification when a recording has been saved, with Play
// and Open folder, and an icon in the system tray with the main controls in its menu. All belong
// to the main window and end with it.
#pragma once

class TfrmRururiVevaDedizir;

// Grabs the hotkeys of RecorderOptions (on X11; on Wayland it asks the desktop's global-shortcuts
// portal for them, and the log says when there are none), notifies of each saved recording and
// shows the tray icon where the desktop has a tray. Call once, after the main window exists.
void ConnectDesktopIntegration(TfrmRururiVevaDedizir* window);
