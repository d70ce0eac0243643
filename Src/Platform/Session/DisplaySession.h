// Which kind of desktop session the program runs in, decided once per run, and the size in
// pixels of the picture the screen source delivers, for windows that map logical coordinates
// onto it.
#pragma once

#include <QSize>

class QScreen;

enum class TDisplaySession { X11, Wayland };

// Wayland when Qt's platform is "wayland", or when the session itself is a Wayland one
// (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set) even though Qt runs through Xwayland, whose
// root window cannot be grabbed. Otherwise X11. Needs the QGuiApplication; the answer of the
// first call holds for the rest of the run.
TDisplaySession DisplaySession();
// The rule itself, for tests: Qt's platform name and the environment's two variables.
TDisplaySession DecideDisplaySession(const QString& platformName, const QByteArray& sessionType,
                                     const QByteArray& waylandDisplay);
// Replaces the answer for the rest of the run (tests).
void SetDisplaySession(TDisplaySession session);

// The captured monitor's size in the pixels of the screen source (a Wayland stream may be larger
// than the screen's logical size on a scaled monitor); empty while unknown.
QSize CapturePixelSize();
void SetCapturePixelSize(QSize size);
// Source pixels per logical pixel of `screen`: from the capture size where known, else the
// screen's device pixel ratio.
double CapturePixelRatio(const QScreen* screen);
// The rule itself, for tests: the capture's size in pixels (empty while unknown), the screen's
// size in Qt's coordinates and its device pixel ratio. A desktop that lays its screens out in
// their pixels but scales the windows on them (GNOME's default) shows a scaled screen at its
// pixel size, while a full-screen window on it measures that size divided by the scale: there
// the device pixel ratio is the answer.
double DecideCapturePixelRatio(QSize capture, QSize screen, double devicePixelRatio);
