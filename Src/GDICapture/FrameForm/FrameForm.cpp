#include "FrameForm.h"

#include "DisplaySession.h"
#include "FrameOverlay.h"

#include <QPainter>
#include <QRegion>

const QColor FrameColors[2] = {QColor(255, 0, 0), QColor(0, 0, 255)};
std::uint8_t FrameColorIndex = 1;

TFrameCadence::TFrameCadence(std::shared_ptr<TFrameWindowState> state)
    : FState(std::move(state)), FColor(FrameColors[0]) {}

bool TFrameCadence::DeviceOpen() const {
    return !FState || FState->device_open.load();
}

bool TFrameCadence::Tick() {
    if (++FCounter < TicksPerFlash)
        return false;
    FCounter = 0;
    return true;
}

bool TFrameCadence::Flash() {
    if (!FState || !FState->started.load())
        return false;
    FColor = FrameColors[FrameColorIndex];
    FrameColorIndex ^= 1;
    return true;
}

TFrameForm::TFrameForm(const TFrameWindowInfo& info, std::shared_ptr<TFrameWindowState> state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint),
      FInfo(info), FCadence(std::move(state)) {
    setObjectName("FrameForm");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);

    const int w = FInfo.width + 2 * FBorder;
    const int h = FInfo.height + 2 * FBorder;
    int x = FInfo.x_off - FBorder, y = FInfo.y_off - FBorder;
    gdi_frame_origin(FInfo, FBorder, &x, &y);
    setGeometry(x, y, w, h);
    // Visible only on the ring; the captured rectangle shows through the hole.
    setMask(QRegion(0, 0, w, h).subtracted(QRegion(FBorder, FBorder, FInfo.width, FInfo.height)));
    show();

    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TFrameForm::Tick);
    FTimer.start(TickMs);
}

TFrameForm::~TFrameForm() = default;

void TFrameForm::release() {
    // Safe from any thread: the deletion is queued to the window's thread.
    QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
}

void TFrameForm::Tick() {
    if (!FCadence.DeviceOpen()) {
        // The device has gone; the release is on its way.
        FTimer.stop();
        hide();
        return;
    }
    if (FCadence.Tick())
        Flash();
    AdjustPosition();
}

void TFrameForm::AdjustPosition() {
    if (FLock)
        return;
    FLock = true;
    int x = 0, y = 0;
    // A captured window that no longer exists leaves the frame where it last was.
    if (gdi_frame_origin(FInfo, FBorder, &x, &y) && (x != this->x() || y != this->y()))
        move(x, y);
    raise();
    FLock = false;
}

void TFrameForm::Flash() {
    if (FCadence.Flash())
        update();
    raise();
}

void TFrameForm::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), FCadence.Color());
}

namespace {

class TFrameFormFactory : public IFrameWindowFactory {
public:
    IFrameWindow* create(const TFrameWindowInfo& info,
                         std::shared_ptr<TFrameWindowState> state) override {
        if (DisplaySession() == TDisplaySession::Wayland)
            return new TFrameOverlay(info, std::move(state));
        return new TFrameForm(info, std::move(state));
    }
};

} // namespace

IFrameWindowFactory* FrameFormFactory() {
    static TFrameFormFactory factory;
    return &factory;
}
