#include "PortalShortcuts.h"

#include "PortalBus.h"

#include "GlobalHotkeys.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTimer>

#include <iterator>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The shortcuts in index order: the id the desktop knows them by, and what the desktop shows.
struct TShortcutInfo {
    const char* Id;
    const char* Description;
};
constexpr TShortcutInfo kShortcuts[] = {{"record", "Start or stop recording"},
                                        {"pause", "Pause or resume recording"},
                                        {"save-replay", "Save the replay"}};
constexpr int kShortcutCount = int(std::size(kShortcuts));

// One entry of BindShortcuts' list: (id, properties).
struct TPortalShortcutEntry {
    QString Id;
    QVariantMap Props;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TPortalShortcutEntry& e) {
    arg.beginStructure();
    arg << e.Id << e.Props;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TPortalShortcutEntry& e) {
    arg.beginStructure();
    arg >> e.Id >> e.Props;
    arg.endStructure();
    return arg;
}

// The ids of an a(sa{sv}) list as it arrives inside a vardict.
QStringList shortcutIds(const QVariant& value) {
    QStringList ids;
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return ids;
    const QDBusArgument list = value.value<QDBusArgument>();
    if (list.currentType() != QDBusArgument::ArrayType)
        return ids;
    list.beginArray();
    while (!list.atEnd()) {
        TPortalShortcutEntry entry;
        list >> entry;
        ids << entry.Id;
    }
    list.endArray();
    return ids;
}

// A session handle comes as a string, from some desktops as an object path.
QString pathText(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

Q_DECLARE_METATYPE(TPortalShortcutEntry)

TPortalShortcuts::TPortalShortcuts(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      FPortal(std::move(bus), this, SLOT(onResponse(uint, QVariantMap)), &FGeneration) {
    qDBusRegisterMetaType<TPortalShortcutEntry>();
    qDBusRegisterMetaType<QList<TPortalShortcutEntry>>();
}

TPortalShortcuts::~TPortalShortcuts() {
    ++FGeneration;
    FPortal.DropRequest();
    closeSession();
}

QString TPortalShortcuts::PortalTrigger(const QString& key) {
    QString name;
    unsigned modifiers = 0;
    if (!TGlobalHotkeys::ParseKey(key, &name, &modifiers))
        return {};
    // The keysym's own name, and for letters that of the lower-case one ("R" -> "r").
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(XStringToKeysym(name.toLatin1().constData()), &lower, &upper);
    const char* keysym = XKeysymToString(lower);
    if (!keysym)
        return {};
    QStringList parts;
    if (modifiers & ControlMask)
        parts << QStringLiteral("CTRL");
    if (modifiers & Mod1Mask)
        parts << QStringLiteral("ALT");
    if (modifiers & ShiftMask)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Mod4Mask)
        parts << QStringLiteral("LOGO");
    parts << QString::fromLatin1(keysym);
    return parts.join('+');
}

void TPortalShortcuts::Grab(const QStringList& keys) {
    FKeys = keys;
    switch (FStep) {
    case TStep::Idle:
        probe();
        return;
    case TStep::Bound:
        bind();
        return;
    case TStep::Binding:
        FRebind = true;
        return;
    default: // still opening the session (it binds the keys of now), or no shortcuts at all
        return;
    }
}

void TPortalShortcuts::probe() {
    const QString missing = QStringLiteral("Global shortcuts are not available on this desktop");
    FStep = TStep::Probing;
    if (!FPortal.Bus().isConnected()) {
        // From the event loop, as every other outcome.
        const std::uint64_t generation = FGeneration;
        QTimer::singleShot(0, this, [this, generation, missing] {
            if (generation == FGeneration)
                stop(missing);
        });
        return;
    }
    FPortal.Call(kProperties, QStringLiteral("Get"), {kGlobalShortcuts, QStringLiteral("version")},
                 [this, missing](const QDBusMessage& reply) {
                     std::uint32_t version = 0;
                     if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                         version =
                             reply.arguments().first().value<QDBusVariant>().variant().toUInt();
                     if (version == 0) {
                         stop(missing);
                         return;
                     }
                     createSession();
                 });
}

void TPortalShortcuts::createSession() {
    FStep = TStep::Creating;
    const QString sessionToken = TPortalBus::Token();
    const QVariantMap options{{QStringLiteral("handle_token"), FPortal.NewRequest()},
                              {QStringLiteral("session_handle_token"), sessionToken}};
    // Known before the desktop answers, so that an object destroyed meanwhile can still close it.
    FPendingSession = FPortal.ObjectPath(QStringLiteral("session"), sessionToken);
    FPortal.Call(kGlobalShortcuts, QStringLiteral("CreateSession"), {options},
                 [this](const QDBusMessage& reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage)
                         stop(QStringLiteral("The desktop could not open a session for global "
                                             "shortcuts: %1")
                                  .arg(reply.errorMessage()));
                 });
}

void TPortalShortcuts::bind() {
    QList<TPortalShortcutEntry> shortcuts;
    for (int i = 0; i < kShortcutCount && i < FKeys.size(); ++i) {
        const QString key = FKeys[i].trimmed();
        if (key.isEmpty())
            continue; // turned off in the options
        QVariantMap props{
            {QStringLiteral("description"), QString::fromLatin1(kShortcuts[i].Description)}};
        const QString trigger = PortalTrigger(key);
        if (trigger.isEmpty())
            Q_EMIT Message(
                QStringLiteral("Hotkey \"%1\" is not a key; the desktop chooses the shortcut.")
                    .arg(key));
        else
            props.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.append({QString::fromLatin1(kShortcuts[i].Id), props});
    }
    FBound.clear();
    FRebind = false;
    if (shortcuts.isEmpty()) {
        FStep = TStep::Bound; // nothing wanted
        return;
    }
    FStep = TStep::Binding;
    const QVariantMap options{{QStringLiteral("handle_token"), FPortal.NewRequest()}};
    FPortal.Call(kGlobalShortcuts, QStringLiteral("BindShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(shortcuts),
                  QString(), options},
                 [this](const QDBusMessage& reply) {
                     if (reply.type() != QDBusMessage::ErrorMessage)
                         return; // the outcome comes with the Response
                     stop(QStringLiteral("The desktop could not bind the global shortcuts: %1")
                              .arg(reply.errorMessage()));
                 });
}

void TPortalShortcuts::onResponse(uint code, const QVariantMap& results) {
    FPortal.DropRequest();
    if (FStep == TStep::Creating) {
        FPendingSession.clear();
        if (code != 0) {
            stop(QStringLiteral("The desktop refused global shortcuts (response %1); use the "
                                "main window.")
                     .arg(code));
            return;
        }
        FSession = pathText(results.value(QStringLiteral("session_handle")));
        if (FSession.isEmpty()) {
            stop(QStringLiteral("The desktop opened no session for global shortcuts."));
            return;
        }
        FPortal.Bus().connect(TPortalBus::Service, FSession, kSession, QStringLiteral("Closed"),
                              this, SLOT(onSessionClosed(QVariantMap)));
        FPortal.Bus().connect(TPortalBus::Service, TPortalBus::Path, kGlobalShortcuts,
                              QStringLiteral("Activated"), this,
                              SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bind();
        return;
    }
    if (FStep != TStep::Binding)
        return;
    FStep = TStep::Bound;
    if (FRebind) {
        bind(); // the keys changed meanwhile: this answer is for the old ones
        return;
    }
    // Refused or nothing bound: the session is of no use, and nobody is asked again.
    if (code != 0) {
        stop(QStringLiteral("The desktop did not bind the global shortcuts (response %1); use "
                            "the main window.")
                 .arg(code));
        return;
    }
    FBound = shortcutIds(results.value(QStringLiteral("shortcuts")));
    if (FBound.isEmpty()) {
        stop(QStringLiteral("The desktop bound no global shortcuts; use the main window."));
        return;
    }
    QStringList missing;
    for (int i = 0; i < kShortcutCount && i < FKeys.size(); ++i)
        if (!FKeys[i].trimmed().isEmpty() &&
            !FBound.contains(QString::fromLatin1(kShortcuts[i].Id)))
            missing << QStringLiteral("\"%1\"").arg(QString::fromLatin1(kShortcuts[i].Description));
    if (!missing.isEmpty())
        Q_EMIT Message(QStringLiteral("The desktop did not bind the global shortcut for %1.")
                           .arg(missing.join(QStringLiteral(" and "))));
}

void TPortalShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                   const QVariantMap&) {
    if (FSession.isEmpty() || session.path() != FSession)
        return; // another session's shortcut
    for (int i = 0; i < kShortcutCount; ++i)
        if (id == QLatin1String(kShortcuts[i].Id)) {
            Q_EMIT Activated(i);
            return;
        }
}

void TPortalShortcuts::onSessionClosed(const QVariantMap&) {
    closeSession(false); // gone on the desktop's side already
    ++FGeneration;
    FPortal.DropRequest();
    FStep = TStep::Off;
    FBound.clear();
    Q_EMIT Message(QStringLiteral("The desktop ended the global shortcuts; use the main window."));
}

void TPortalShortcuts::stop(const QString& why) {
    ++FGeneration;
    FPortal.DropRequest();
    closeSession();
    FStep = TStep::Off;
    FBound.clear();
    if (!why.isEmpty())
        Q_EMIT Message(why);
}

void TPortalShortcuts::closeSession(bool tellDesktop) {
    const QString path = FSession.isEmpty() ? FPendingSession : FSession;
    if (!FSession.isEmpty()) {
        FPortal.Bus().disconnect(TPortalBus::Service, FSession, kSession, QStringLiteral("Closed"),
                                 this, SLOT(onSessionClosed(QVariantMap)));
        FPortal.Bus().disconnect(
            TPortalBus::Service, TPortalBus::Path, kGlobalShortcuts, QStringLiteral("Activated"),
            this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }
    FSession.clear();
    FPendingSession.clear();
    if (!tellDesktop || path.isEmpty() || !FPortal.Bus().isConnected())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(TPortalBus::Service, path, kSession,
                                                        QStringLiteral("Close"));
    FPortal.Bus().asyncCall(close); // the answer does not matter
}
