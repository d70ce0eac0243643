#include "PortalWindowPicker.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr int kProbeTimeoutMs = 10000;

} // namespace

TPortalWindowPicker::TPortalWindowPicker(QDBusConnection bus, QObject* parent) : QObject(parent) {
    FWhy = QStringLiteral("the desktop has not said yet whether it can share single windows");
    if (!bus.isConnected()) {
        answered(0, false, QStringLiteral("there is no session bus to ask the desktop portal"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << kScreenCast;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            answered(0, false,
                     QStringLiteral("the desktop portal offers no screen sharing (%1)")
                         .arg(reply.errorMessage()));
            return;
        }
        const QVariantMap props =
            qdbus_cast<QVariantMap>(reply.arguments().first().value<QDBusArgument>());
        const QString key = QStringLiteral("AvailableSourceTypes");
        answered(props.value(key).toUInt(), props.contains(key), QString());
    });
}

void TPortalWindowPicker::answered(std::uint32_t types, bool haveTypes, const QString& error) {
    FProbed = true;
    FSourceTypes = types;
    if (!error.isEmpty())
        FWhy = error;
    else if (!haveTypes || !(types & kSourceWindow))
        FWhy = QStringLiteral("this desktop's screen sharing offers whole screens only, no "
                              "single windows");
    else
        // The portal could share a window, but the recording reads one monitor's stream.
        FWhy = QStringLiteral("recording a single window on a Wayland desktop is not supported "
                              "by this version of the program yet");
    Q_EMIT ProbeDone();
}

bool TPortalWindowPicker::Pick(std::function<void(const TPickedWindow&)>,
                               std::function<void(const QString&)>) {
    return false; // never offered while Unavailable() gives a reason
}

bool TPortalWindowPicker::Describe(std::uint64_t, TPickedWindow*) {
    return false;
}
