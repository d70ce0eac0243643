#include "FrameOverlay.h"

#include "CaptureMapping.h"
#include "DisplaySession.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

TFrameOverlay::TFrameOverlay(const TFrameWindowInfo& info, std::shared_ptr<TFrameWindowState> state,
                             QScreen* screen)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      FCadence(std::move(state)) {
    setObjectName("FrameOverlay");
    setWindowTitle("FrameOverlay");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);

    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The widget's coordinates are the screen's logical ones less its top-left corner; the
    // capture's pixels map onto them through the screen's capture ratio.
    if (screen)
        FHole = CaptureToLogicalCovering(QRect(info.x_off, info.y_off, info.width, info.height),
                                         CapturePixelRatio(screen));
    ShowOverScreen(this, screen);
    MakeInputTransparent(this);

    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TFrameOverlay::Tick);
    FTimer.start(TFrameCadence::TickMs);
}

TFrameOverlay::~TFrameOverlay() = default;

void TFrameOverlay::release() {
    // Safe from any thread: the deletion is queued to the window's thread.
    QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
}

void TFrameOverlay::MakeInputTransparent(QWidget* window) {
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!handle)
        return;
    if (QGuiApplication::platformName().startsWith("wayland"))
        handle->setMask(QRegion(-8, -8, 1, 1));
}

void TFrameOverlay::Tick() {
    if (!FCadence.DeviceOpen()) {
        // The device has gone; the release is on its way.
        FTimer.stop();
        hide();
        return;
    }
    if (FCadence.Tick() && FCadence.Flash())
        update(FHole.adjusted(-FBorder, -FBorder, FBorder, FBorder));
}

void TFrameOverlay::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(event->rect(), Qt::transparent);
    if (FHole.isEmpty())
        return;
    const QRegion ring =
        QRegion(FHole.adjusted(-FBorder, -FBorder, FBorder, FBorder)).subtracted(QRegion(FHole));
    p.setClipRegion(ring);
    p.fillRect(FHole.adjusted(-FBorder, -FBorder, FBorder, FBorder), FCadence.Color());
}
