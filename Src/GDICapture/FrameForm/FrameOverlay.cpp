#include "FrameOverlay.h"

#include "CaptureMapping.h"
#include "DisplaySession.h"
#include "LayerFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

TFrameOverlay::TFrameOverlay(const TFrameWindowInfo& info, std::shared_ptr<TFrameWindowState> state,
                             QScreen* screen)
    : FCadence(std::move(state)) {
    setObjectName("FrameOverlay");
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The screen's logical coordinates less its top-left corner; the capture's pixels map onto
    // them through the screen's capture ratio, rounded outward so that no strip covers a
    // captured pixel.
    FHole = CaptureToLogicalCovering(QRect(info.x_off, info.y_off, info.width, info.height),
                                     CapturePixelRatio(screen));
    FStrips = FrameStrips(FHole, screen->geometry().size(), FBorder);

    std::string error;
    FLayer = TLayerFrame::Connect(&error);
    if (!FLayer) {
        NoFrame(QString::fromStdString(error));
        return;
    }
    std::vector<TLayerFrame::TRect> strips;
    for (const QRect& r : FStrips)
        strips.push_back({r.x(), r.y(), r.width(), r.height()});
    FLayer->Show(strips, screen->name().toStdString(), FCadence.Color().rgb());
    FNotifier = new QSocketNotifier(FLayer->Fd(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TFrameOverlay::OnReadable);

    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TFrameOverlay::Tick);
    FTimer.start(TFrameCadence::TickMs);
}

TFrameOverlay::~TFrameOverlay() {
    // The notifier watches the connection's descriptor: it goes first.
    delete FNotifier;
}

void TFrameOverlay::release() {
    // Safe from any thread: the deletion is queued to the object's thread.
    QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
}

int TFrameOverlay::StripsShown() const {
    return FLayer ? FLayer->StripsShown() : 0;
}

TFrameOverlay::TLog& TFrameOverlay::Log() {
    static TLog log;
    return log;
}

void TFrameOverlay::SetLog(QObject* owner, std::function<void(const QString&)> log) {
    Log() = {owner, std::move(log)};
}

void TFrameOverlay::DropLog(QObject* owner) {
    if (Log().Owner == owner)
        Log() = {};
}

void TFrameOverlay::NoFrame(const QString& why) {
    static bool said = false;
    const TLog& log = Log();
    if (said || !log.Owner || !log.Write)
        return;
    said = true;
    log.Write("No frame around the recorded area: " + why +
              ". The desktop's own sharing indicator shows the recording.");
}

void TFrameOverlay::OnReadable() {
    if (!FLayer)
        return;
    const TLayerFrame::TState state = FLayer->Dispatch();
    if (state == TLayerFrame::TState::Unsupported || state == TLayerFrame::TState::Failed) {
        NoFrame(QString::fromStdString(FLayer->Error()));
        FTimer.stop();
        delete FNotifier;
        FNotifier = nullptr;
        FLayer.reset();
    }
}

void TFrameOverlay::Tick() {
    if (!FCadence.DeviceOpen()) {
        // The device has gone; the release is on its way. The strips go with the connection.
        FTimer.stop();
        delete FNotifier;
        FNotifier = nullptr;
        FLayer.reset();
        return;
    }
    if (FCadence.Tick() && FCadence.Flash() && FLayer)
        FLayer->SetColor(FCadence.Color().rgb());
}
