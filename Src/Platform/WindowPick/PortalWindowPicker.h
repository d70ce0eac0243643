// One window on a Wayland session: only through the desktop portal's screen cast, and only where
// the portal offers windows as a source (AvailableSourceTypes, bit 2). The portal is asked once,
// at creation, without blocking; until it answers, and where it offers no windows, Unavailable()
// says why in a sentence for the user. Picking opens a screen-cast session of one window: the
// user chooses it in the desktop's own dialog, and its stream is what the capture device reads
// for kPortalWindowId. The permission is kept like the monitor's, through a restore token.
#pragma once

#include "PortalScreenCast.h"
#include "WindowPicker.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <memory>

class TPortalWindowPicker : public QObject, public IWindowPicker {
    Q_OBJECT
public:
    explicit TPortalWindowPicker(TPortalScreenCast::TTokenStore tokens,
                                 QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);
    ~TPortalWindowPicker() override;

    QString Unavailable() const override { return FWhy; }
    bool Pick(std::function<void(const TPickedWindow&)> picked,
              std::function<void(const QString& why)> failed) override;
    bool IsPicking() const override;
    void Forget() override;
    bool Describe(std::uint64_t id, TPickedWindow* window) override;

    // The window's screen-cast session while one is open, else null.
    TPortalScreenCast* Cast() const { return FCast.get(); }

    // Whether the portal has answered (or cannot be asked).
    bool Probed() const { return FProbed; }
    // The portal's source types as it reported them (0 until it answered).
    std::uint32_t SourceTypes() const { return FSourceTypes; }

    static constexpr std::uint32_t kSourceMonitor = 1;
    static constexpr std::uint32_t kSourceWindow = 2;

Q_SIGNALS:
    // The portal has answered: Unavailable() is final.
    void ProbeDone();

    // The shared window has gone (closed, or the desktop stopped sharing it).
    void WindowLost(const QString& why);

private:
    void answered(std::uint32_t types, bool haveTypes, const QString& error);
    void makeCast();

    TPortalScreenCast::TTokenStore FTokens;
    QDBusConnection FBus;
    std::unique_ptr<TPortalScreenCast> FCast;
    bool FFresh = false; // the next session asks the user, whatever token is stored

    QString FWhy;
    bool FProbed = false;
    std::uint32_t FSourceTypes = 0;
};
