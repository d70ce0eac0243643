// Whether a Wayland session can record one window: only through the desktop portal's screen
// cast, and only where the portal offers windows as a source (AvailableSourceTypes, bit 2).
// The portal is asked once, at creation, without blocking; until it answers, and where it offers
// no windows, Unavailable() says why in a sentence for the user.
#pragma once

#include "WindowPicker.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>

class TPortalWindowPicker : public QObject, public IWindowPicker {
    Q_OBJECT
public:
    explicit TPortalWindowPicker(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    QString Unavailable() const override { return FWhy; }
    bool Pick(std::function<void(const TPickedWindow&)> picked,
              std::function<void(const QString& why)> failed) override;
    bool IsPicking() const override { return false; }
    bool Describe(std::uint64_t id, TPickedWindow* window) override;

    // Whether the portal has answered (or cannot be asked).
    bool Probed() const { return FProbed; }
    // The portal's source types as it reported them (0 until it answered).
    std::uint32_t SourceTypes() const { return FSourceTypes; }

    static constexpr std::uint32_t kSourceMonitor = 1;
    static constexpr std::uint32_t kSourceWindow = 2;

Q_SIGNALS:
    // The portal has answered: Unavailable() is final.
    void ProbeDone();

private:
    void answered(std::uint32_t types, bool haveTypes, const QString& error);

    QString FWhy;
    bool FProbed = false;
    std::uint32_t FSourceTypes = 0;
};
