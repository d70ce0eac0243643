#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), FBus(std::move(bus)) {
    if (!FBus.isConnected())
        return;
    FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    FBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
}

TDesktopNotifier::~TDesktopNotifier() = default;

void TDesktopNotifier::NotifySaved(const QString& path, const QString& summary) {
    if (!FBus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions{QString::fromLatin1(PlayAction),       QStringLiteral("Play"),
                              QString::fromLatin1(OpenFolderAction), QStringLiteral("Open folder"),
                              QString::fromLatin1(TrimAction),       QStringLiteral("Trim…")};
    call << QStringLiteral("Kestrovane Video Capture") << uint(0)
         << QStringLiteral("com.kestrovane.VideoCapture") << summary << QFileInfo(path).fileName()
         << actions << QVariantMap() << int(-1);
    // No activation: where no notification service runs, nothing should be started for it.
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid())
            FShown.insert(reply.value(), path);
    });
}

void TDesktopNotifier::onActionInvoked(uint id, const QString& action) {
    const auto it = FShown.constFind(id);
    if (it == FShown.constEnd())
        return; // another program's notification
    const QString path = *it;
    if (action == QLatin1String(PlayAction))
        Q_EMIT PlayRequested(path);
    else if (action == QLatin1String(OpenFolderAction))
        Q_EMIT OpenFolderRequested(path);
    else if (action == QLatin1String(TrimAction))
        Q_EMIT TrimRequested(path);
}

void TDesktopNotifier::onClosed(uint id, uint) {
    FShown.remove(id);
}
