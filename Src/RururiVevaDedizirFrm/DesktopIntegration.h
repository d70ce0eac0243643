// What the main window offers beyond its own surface: global hotkeys (start or stop, pause or
// resume, from any window) and a desktop notification when a recording has been saved, with
// Play and Open folder. Both belong to the main window and end with it.
#pragma once

class TfrmRururiVevaDedizir;

// Grabs the hotkeys of RecorderOptions (on X11; on Wayland it says once in the log that there
// are none) and notifies of each saved recording. Call once, after the main window exists.
void ConnectDesktopIntegration(TfrmRururiVevaDedizir* window);
