// The picture of the screen that the marking overlay shows behind the rectangle, so that the
// user marks what is on the screen without relying on a translucent full-screen window (some
// desktops draw those black). On a Wayland session it is the newest picture of the screen-cast
// stream that recordings use: the desktop's stored permission opens it without a question
// where one was given, and it stays open for the recordings of the run.
#pragma once

#include <QImage>

#include <functional>

class QObject;

// Calls `done` once with the picture of the shared monitor in the capture's pixels, or a null
// image when there is none: no screen access to ask for (X11), the desktop refused, or no
// picture came soon enough. Where there is no access to ask for, or a picture is at hand,
// `done` runs before this returns; otherwise later, on the calling thread's event loop, unless
// `context` has gone by then.
void FetchScreenPicture(QObject* context, std::function<void(const QImage&)> done);
// The newest picture of the shared monitor, or a null image.
QImage CurrentScreenPicture();
