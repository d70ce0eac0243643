#include "FakePortal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";

// One stream entry of Start's answer: (node id, properties).
struct TStreamEntry {
    uint node = 0;
    QVariantMap props;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TStreamEntry& e) {
    arg.beginStructure();
    arg << e.node << e.props;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TStreamEntry& e) {
    arg.beginStructure();
    arg >> e.node >> e.props;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(TStreamEntry)

TFakePortal::TFakePortal()
    : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kvc-fake-portal")) {
    qDBusRegisterMetaType<TStreamEntry>();
    qDBusRegisterMetaType<QList<TStreamEntry>>();
    FRegistered = FBus.isConnected() && FBus.registerService(kService) &&
                  FBus.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
}

TFakePortal::~TFakePortal() {
    FBus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    FBus.unregisterService(kService);
    QDBusConnection::disconnectFromBus("kvc-fake-portal");
}

QString TFakePortal::introspect(const QString&) const {
    return {};
}

QString TFakePortal::requestPath(const QDBusMessage& message, const QVariantMap& options) const {
    QString sender = message.service();
    sender.remove(0, 1).replace('.', '_');
    return kPath + "/request/" + sender + "/" + options.value("handle_token").toString();
}

void TFakePortal::respondLater(const QString& path, uint code, const QVariantMap& results) {
    QTimer::singleShot(0, this, [this, path, code, results] {
        QDBusMessage signal =
            QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
        signal << code << results;
        FBus.send(signal);
    });
}

void TFakePortal::CloseSession() {
    QDBusMessage signal =
        QDBusMessage::createSignal(SessionPath, "org.freedesktop.portal.Session", "Closed");
    signal << QVariantMap();
    FBus.send(signal);
}

void TFakePortal::AnswerStart(uint code) {
    QVariantMap results;
    if (code == 0) {
        results.insert("restore_token", Behaviour.newToken);
        results.insert("streams", QVariant::fromValue(QList<TStreamEntry>{{42, {}}}));
    }
    respondLater(FHeldStartPath, code, results);
}

bool TFakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    Calls << member;
    const auto reply = [&](const QList<QVariant>& values) {
        QDBusMessage r = message.createReply(values);
        connection.send(r);
    };
    const auto options = [&](int index) {
        return args.size() > index ? qdbus_cast<QVariantMap>(args[index]) : QVariantMap();
    };

    if (message.interface() == "org.freedesktop.DBus.Properties" && member == "GetAll") {
        if (!Behaviour.screenCast ||
            args.value(0).toString() != "org.freedesktop.portal.ScreenCast") {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownInterface",
                                                     "No such interface"));
            return true;
        }
        QVariantMap props{{"version", QVariant::fromValue(Behaviour.version)},
                          {"AvailableSourceTypes", QVariant::fromValue(uint(1 | 2))},
                          {"AvailableCursorModes", QVariant::fromValue(Behaviour.cursorModes)}};
        reply({props});
        return true;
    }
    if (message.interface() == "org.freedesktop.portal.Session" && member == "Close") {
        reply({});
        return true;
    }
    if (message.interface() != "org.freedesktop.portal.ScreenCast")
        return false;

    if (member == "CreateSession") {
        const QVariantMap o = options(0);
        const QString path = requestPath(message, o);
        QString sender = message.service();
        sender.remove(0, 1).replace('.', '_');
        SessionPath =
            kPath + "/session/" + sender + "/" + o.value("session_handle_token").toString();
        reply({QVariant::fromValue(QDBusObjectPath(path))});
        respondLater(path, Behaviour.createResponse, {{"session_handle", SessionPath}});
    } else if (member == "SelectSources") {
        SelectOptions = options(1);
        const QString path = requestPath(message, SelectOptions);
        reply({QVariant::fromValue(QDBusObjectPath(path))});
        respondLater(path, Behaviour.selectResponse, {});
    } else if (member == "Start") {
        const QString path = requestPath(message, options(2));
        reply({QVariant::fromValue(QDBusObjectPath(path))});
        FHeldStartPath = path;
        if (Behaviour.answerStart)
            AnswerStart(SelectOptions.contains("restore_token") ? Behaviour.startResponseWithToken
                                                                : Behaviour.startResponse);
    } else if (member == "OpenPipeWireRemote") {
        // A socket with nobody speaking PipeWire on the other end: the stream cannot start.
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            connection.send(
                message.createErrorReply("org.freedesktop.DBus.Error.Failed", "socket"));
            return true;
        }
        ::close(fds[1]);
        reply({QVariant::fromValue(QDBusUnixFileDescriptor(fds[0]))});
        ::close(fds[0]);
    } else {
        return false;
    }
    return true;
}
