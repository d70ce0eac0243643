// The frame around the captured rectangle where a window can be neither placed nor asked where
// it is (Wayland): four thin strips just outside the rectangle, in the colours and at the cadence
// of TFrameForm, drawn where the compositor lets a program put small input-less surfaces above
// every window (the layer-shell protocol of sway, KDE Plasma and other wlroots desktops). They
// never cover the rectangle's inside and never take input. Where the compositor offers no such
// thing (GNOME), there is no frame: the desktop's own screen-sharing indicator shows that a
// recording runs, and the log says once why. The rectangle is in the capture's pixels, (0,0) at
// the monitor's top-left.
#pragma once

#include "FrameForm.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class QScreen;
class QSocketNotifier;
class TLayerFrame;

class TFrameOverlay : public QObject, public IFrameWindow {
    Q_OBJECT
public:
    // Asks the compositor for the strips around the rectangle on `screen` (null: the primary
    // screen) and returns at once; they appear once the compositor has answered. Call on the
    // GUI thread.
    TFrameOverlay(const TFrameWindowInfo& info, std::shared_ptr<TFrameWindowState> state,
                  QScreen* screen = nullptr);
    ~TFrameOverlay() override;

    // Any thread: the frame is destroyed later on the GUI thread.
    void release() override;

    QColor Color() const { return FCadence.Color(); }
    // The captured rectangle in the screen's logical coordinates less its top-left corner.
    QRect Hole() const { return FHole; }
    // The strips asked for, in the same coordinates.
    QVector<QRect> Strips() const { return FStrips; }
    // How many strips the compositor shows (0 until it has answered, and where it cannot).
    int StripsShown() const;

    static constexpr int FBorder = TFrameForm::FBorder;

    // Where the overlays say why there is no frame: `log` is called while `owner` lives (the main
    // window hands in its log). DropLog(owner) forgets it, if it is still owner's. GUI thread.
    static void SetLog(QObject* owner, std::function<void(const QString&)> log);
    static void DropLog(QObject* owner);

private:
    void Tick();
    void OnReadable();
    // Says once per run, in the log that SetLog gave, why there is no frame.
    static void NoFrame(const QString& why);

    struct TLog {
        QPointer<QObject> Owner;
        std::function<void(const QString&)> Write;
    };
    static TLog& Log();

    TFrameCadence FCadence;
    QTimer FTimer;
    QRect FHole;
    QVector<QRect> FStrips;
    std::unique_ptr<TLayerFrame> FLayer;
    QSocketNotifier* FNotifier = nullptr;
};
