// A stand-in for the desktop's tray host on the test's private session bus: it owns
// org.kde.StatusNotifierWatcher on a connection of its own, says that a host shows the items,
// and keeps the service name of every item that registers. It answers from a thread of its own,
// because Qt asks the watcher with blocking calls from the GUI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

class TFakeTrayWatcher : public QDBusVirtualObject {
public:
    QStringList Items() const {
        QMutexLocker lock(&FMutex);
        return FItems;
    }

    QString introspect(const QString&) const override {
        return R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
)";
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == "RegisterStatusNotifierItem" && message.arguments().size() == 1) {
            // The argument is the item's service, or its object path on the caller's connection.
            QString item = message.arguments().first().toString();
            if (item.startsWith('/'))
                item = message.service();
            {
                QMutexLocker lock(&FMutex);
                FItems << item;
            }
            connection.send(message.createReply());
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        if (member == "Get" && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            QVariant value;
            if (name == "IsStatusNotifierHostRegistered")
                value = true;
            else if (name == "ProtocolVersion")
                value = 0;
            else if (name == "RegisteredStatusNotifierItems")
                value = Items();
            else
                return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (member == "GetAll") {
            QVariantMap all{{"IsStatusNotifierHostRegistered", true},
                            {"ProtocolVersion", 0},
                            {"RegisteredStatusNotifierItems", Items()}};
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        return false;
    }

private:
    mutable QMutex FMutex;
    QStringList FItems;
};

// Owns the watcher, its connection and its thread.
class TFakeTrayHost {
public:
    TFakeTrayHost()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kvc-fake-tray")) {
        FWatcher.moveToThread(&FThread);
        FThread.start();
        FRegistered = FBus.isConnected() &&
                      FBus.registerVirtualObject("/StatusNotifierWatcher", &FWatcher) &&
                      FBus.registerService("org.kde.StatusNotifierWatcher");
    }
    ~TFakeTrayHost() {
        FBus.unregisterService("org.kde.StatusNotifierWatcher");
        FBus.unregisterObject("/StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus("kvc-fake-tray");
        FThread.quit();
        FThread.wait(10000);
    }
    bool Registered() const { return FRegistered; }
    QStringList Items() const { return FWatcher.Items(); }

private:
    QDBusConnection FBus;
    QThread FThread;
    TFakeTrayWatcher FWatcher;
    bool FRegistered = false;
};
