#include "DisplaySession.h"

#include <QGuiApplication>
#include <QMutex>
#include <QScreen>

#include <optional>

namespace {

QMutex g_lock;
std::optional<TDisplaySession> g_session;
QSize g_captureSize;

} // namespace

TDisplaySession DecideDisplaySession(const QString& platformName, const QByteArray& sessionType,
                                     const QByteArray& waylandDisplay) {
    if (platformName.startsWith("wayland"))
        return TDisplaySession::Wayland;
    if (sessionType.trimmed().toLower() == "wayland")
        return TDisplaySession::Wayland;
    if (sessionType.trimmed().isEmpty() && !waylandDisplay.trimmed().isEmpty())
        return TDisplaySession::Wayland;
    return TDisplaySession::X11;
}

TDisplaySession DisplaySession() {
    QMutexLocker lock(&g_lock);
    if (!g_session)
        g_session = DecideDisplaySession(QGuiApplication::platformName(),
                                         qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"));
    return *g_session;
}

void SetDisplaySession(TDisplaySession session) {
    QMutexLocker lock(&g_lock);
    g_session = session;
}

QSize CapturePixelSize() {
    QMutexLocker lock(&g_lock);
    return g_captureSize;
}

void SetCapturePixelSize(QSize size) {
    QMutexLocker lock(&g_lock);
    g_captureSize = size;
}

double CapturePixelRatio(const QScreen* screen) {
    if (!screen)
        return 1.0;
    const QSize pixels = CapturePixelSize();
    const QSize logical = screen->geometry().size();
    if (pixels.width() > 0 && logical.width() > 0)
        return double(pixels.width()) / logical.width();
    return screen->devicePixelRatio();
}
