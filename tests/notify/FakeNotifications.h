// A stand-in for the desktop's notification service on the test's private session bus: owns
// org.freedesktop.Notifications on a connection of its own, keeps every Notify call and answers
// with an id; the test sends its signals.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariant>

// Owns org.freedesktop.Notifications on a connection of its own and keeps every Notify call.
class TFakeNotifications : public QDBusVirtualObject {
public:
    QList<QList<QVariant>> Calls;
    uint NextId = 7;

    TFakeNotifications()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kvc-fake-notify")) {
        FRegistered = FBus.registerService("org.freedesktop.Notifications") &&
                      FBus.registerVirtualObject("/org/freedesktop/Notifications", this);
    }
    ~TFakeNotifications() override {
        FBus.unregisterObject("/org/freedesktop/Notifications");
        FBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("kvc-fake-notify");
    }
    bool Registered() const { return FRegistered; }

    void Emit(const char* name, const QList<QVariant>& args) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", name);
        signal.setArguments(args);
        FBus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify")
            return false;
        Calls << message.arguments();
        connection.send(message.createReply(QVariant::fromValue(NextId)));
        return true;
    }

private:
    QDBusConnection FBus;
    bool FRegistered = false;
};
