#include "DisplaySession.h"

#include <cmath>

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
    return DecideCapturePixelRatio(CapturePixelSize(), screen->geometry().size(),
                                   screen->devicePixelRatio());
}

double DecideCapturePixelRatio(QSize capture, QSize screen, double devicePixelRatio) {
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (capture.width() <= 0 || screen.width() <= 0)
        return dpr;
    const double ratio = double(capture.width()) / screen.width();
    if (std::abs(ratio - 1.0) < 0.01 && dpr > 1.0)
        return dpr;
    return ratio;
}
