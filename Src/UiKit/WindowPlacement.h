// Where the program's dialogs appear: centred over the main window the first time, and where
// the user left them on every later show.
#pragma once

#include <QByteArray>
#include <QFont>

class QScreen;
class QWidget;

// The window that dialogs are centred over (the main window, which sets itself on creation);
// null: none. Held weakly, so a deleted window counts as none. GUI thread.
void SetDialogAnchor(QWidget* window);
QWidget* DialogAnchor();

// Call from the dialog's showEvent. The first call centres the dialog over the anchor window
// while it is visible (or the screen when it is not) and sets *placed; later calls leave it where
// it is.
void PlaceDialogOnFirstShow(QWidget* dialog, bool* placed);

// The program's font: the system's sans-serif at 11 pixels.
QFont KvcFont(bool bold = false);

// Shows `window` over the whole of `screen` (null: the primary screen), for overlays whose
// coordinates are the screen's own less its top-left corner. A Wayland client can neither place
// a window nor learn where it is, so the screen is chosen before the window is shown and the
// full-screen state puts it there. Where the compositor draws nothing but a full-screen window
// (sway), the window is instead a floating one of the screen's size, which such a compositor
// centres on the screen: that is, places exactly over it.
void ShowOverScreen(QWidget* window, QScreen* screen);
// Whether the desktop draws nothing below a full-screen window: sway, from the session's
// XDG_CURRENT_DESKTOP and SWAYSOCK.
bool FullScreenHidesWindowsBelow(const QByteArray& currentDesktop, const QByteArray& swaySocket);
