// What every client of the desktop portal needs on the session bus: asynchronous calls on the
// portal object whose answers are dropped once the client has moved on, handle tokens, the object
// paths the portal derives from them, and the one Request whose Response the client awaits,
// subscribed to on the client's own slot. Used on the thread of the client object that owns it.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>

class QDBusMessage;
class QObject;

class TPortalBus {
public:
    static const QString Service; // "org.freedesktop.portal.Desktop"
    static const QString Path;    // "/org/freedesktop/portal/desktop"

    // responseSlot: SLOT(...) of owner taking (uint, QVariantMap); generation: the owner's
    // counter, answers to calls made before it changed are dropped.
    TPortalBus(QDBusConnection bus, QObject* owner, const char* responseSlot,
               const std::uint64_t* generation);
    ~TPortalBus(); // drops the request
    TPortalBus(const TPortalBus&) = delete;
    TPortalBus& operator=(const TPortalBus&) = delete;

    QDBusConnection& Bus() { return FBus; }
    // Calls `method` of `interface` on the portal object; `reply` runs on the owner's thread with
    // the answer, unless the generation has changed since.
    void Call(const QString& interface, const QString& method, const QVariantList& args,
              std::function<void(const QDBusMessage&)> reply);
    // A fresh handle token.
    static QString Token();
    // The path the portal gives the object of `kind` ("request", "session") made with `token`.
    QString ObjectPath(const QString& kind, const QString& token) const;
    // Drops the awaited request, subscribes to the Response of a new one and returns its token.
    QString NewRequest();
    void DropRequest();

private:
    QDBusConnection FBus;
    QObject* FOwner;
    const char* FResponseSlot;
    const std::uint64_t* FGeneration;
    QString FRequestPath; // the request whose Response is awaited
};
