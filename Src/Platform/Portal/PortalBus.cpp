#include "PortalBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QRandomGenerator>

namespace {

const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");

} // namespace

const QString TPortalBus::Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString TPortalBus::Path = QStringLiteral("/org/freedesktop/portal/desktop");

TPortalBus::TPortalBus(QDBusConnection bus, QObject* owner, const char* responseSlot,
                       const std::uint64_t* generation)
    : FBus(std::move(bus)), FOwner(owner), FResponseSlot(responseSlot), FGeneration(generation) {}

TPortalBus::~TPortalBus() {
    DropRequest();
}

void TPortalBus::Call(const QString& interface, const QString& method, const QVariantList& args,
                      std::function<void(const QDBusMessage&)> reply) {
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, interface, method);
    message.setArguments(args);
    // The watcher belongs to the owner: gone with it, and its answer comes on its thread.
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(message), FOwner);
    const std::uint64_t generation = *FGeneration;
    const std::uint64_t* current = FGeneration;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, FOwner,
                     [watcher, generation, current, reply = std::move(reply)] {
                         watcher->deleteLater();
                         if (generation != *current)
                             return; // an answer to a request that was given up
                         reply(watcher->reply());
                     });
}

QString TPortalBus::Token() {
    return QStringLiteral("kvc%1").arg(QRandomGenerator::global()->generate());
}

QString TPortalBus::ObjectPath(const QString& kind, const QString& token) const {
    QString sender = FBus.baseService();
    sender.remove(0, sender.startsWith(':') ? 1 : 0).replace('.', '_');
    return QStringLiteral("%1/%2/%3/%4").arg(Path, kind, sender, token);
}

QString TPortalBus::NewRequest() {
    DropRequest();
    const QString handle = Token();
    FRequestPath = ObjectPath(QStringLiteral("request"), handle);
    FBus.connect(Service, FRequestPath, kRequest, kResponse, FOwner, FResponseSlot);
    return handle;
}

void TPortalBus::DropRequest() {
    if (FRequestPath.isEmpty())
        return;
    FBus.disconnect(Service, FRequestPath, kRequest, kResponse, FOwner, FResponseSlot);
    FRequestPath.clear();
}
