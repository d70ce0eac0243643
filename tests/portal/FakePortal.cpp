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

// One shortcut of BindShortcuts' answer: (id, properties).
struct TFakeShortcutEntry {
    QString id;
    QVariantMap props;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TFakeShortcutEntry& e) {
    arg.beginStructure();
    arg << e.id << e.props;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TFakeShortcutEntry& e) {
    arg.beginStructure();
    arg >> e.id >> e.props;
    arg.endStructure();
    return arg;
}

const QString kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

} // namespace

Q_DECLARE_METATYPE(TStreamEntry)
Q_DECLARE_METATYPE(TFakeShortcutEntry)

TFakePortal::TFakePortal()
    : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kvc-fake-portal")) {
    qDBusRegisterMetaType<TStreamEntry>();
    qDBusRegisterMetaType<QList<TStreamEntry>>();
    qDBusRegisterMetaType<TFakeShortcutEntry>();
    qDBusRegisterMetaType<QList<TFakeShortcutEntry>>();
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

QString TFakePortal::sessionPath(const QDBusMessage& message, const QVariantMap& options) const {
    QString sender = message.service();
    sender.remove(0, 1).replace('.', '_');
    return kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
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

void TFakePortal::ActivateShortcut(const QString& id, const QString& session) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kGlobalShortcuts, "Activated");
    signal << QVariant::fromValue(
                  QDBusObjectPath(session.isEmpty() ? ShortcutsSessionPath : session))
           << id << QVariant::fromValue(qulonglong(1234)) << QVariantMap();
    FBus.send(signal);
}

bool TFakePortal::handleShortcuts(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> args = message.arguments();
    const auto options = [&](int index) {
        return args.size() > index ? qdbus_cast<QVariantMap>(args[index]) : QVariantMap();
    };
    if (message.member() == "CreateSession") {
        const QVariantMap o = options(0);
        const QString path = requestPath(message, o);
        const QString session = sessionPath(message, o);
        connection.send(message.createReply({QVariant::fromValue(QDBusObjectPath(path))}));
        // A refused session is never opened.
        if (Behaviour.shortcutsCreateResponse == 0)
            ShortcutsSessionPath = session;
        respondLater(path, Behaviour.shortcutsCreateResponse, {{"session_handle", session}});
        return true;
    }
    if (message.member() == "BindShortcuts") {
        BindSession = args.value(0).value<QDBusObjectPath>().path();
        BoundShortcuts.clear();
        QList<TFakeShortcutEntry> bound;
        const QDBusArgument list = args.value(1).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            TFakeShortcutEntry entry;
            list >> entry;
            BoundShortcuts.append({entry.id, entry.props});
            // The desktop's answer says which trigger it chose: here the preferred one.
            QVariantMap chosen{{"description", entry.props.value("description")}};
            if (entry.props.contains("preferred_trigger"))
                chosen.insert("trigger_description", entry.props.value("preferred_trigger"));
            bound.append({entry.id, chosen});
        }
        list.endArray();
        const QString path = requestPath(message, options(3));
        connection.send(message.createReply({QVariant::fromValue(QDBusObjectPath(path))}));
        QVariantMap results;
        if (Behaviour.bindResponse == 0)
            results.insert(
                "shortcuts",
                QVariant::fromValue(Behaviour.bindNothing ? QList<TFakeShortcutEntry>() : bound));
        respondLater(path, Behaviour.bindResponse, results);
        return true;
    }
    return false;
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

    if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get") {
        if (!Behaviour.globalShortcuts || args.value(0).toString() != kGlobalShortcuts ||
            args.value(1).toString() != "version") {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownInterface",
                                                     "No such interface"));
            return true;
        }
        reply({QVariant::fromValue(QDBusVariant(QVariant::fromValue(Behaviour.shortcutsVersion)))});
        return true;
    }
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
        ClosedSessions << message.path();
        reply({});
        return true;
    }
    if (message.interface() == kGlobalShortcuts)
        return Behaviour.globalShortcuts && handleShortcuts(message, connection);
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
