// Global shortcuts on a Wayland session, through the desktop portal's GlobalShortcuts interface:
// one portal session for the whole run, with the shortcuts "record" (index 0) and "pause"
// (index 1) bound in it. The keys of the options file go along as the preferred triggers; the
// desktop decides in the end (it may ask the user, or pick other keys). Everything runs on the
// thread that owns the object (the GUI thread) without blocking it; the session is closed when the
// object goes.
#pragma once

#include "PortalBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

class QDBusMessage;
class QDBusObjectPath;

class TPortalShortcuts : public QObject {
    Q_OBJECT
public:
    explicit TPortalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
    ~TPortalShortcuts() override; // closes the portal session

    // Asks the desktop for the shortcuts: keys[0] starts or stops recording, keys[1] pauses or
    // resumes; an empty key leaves its shortcut out, keys past these two are not used. Returns at
    // once; the outcome comes later, from the event loop. When the desktop has no global
    // shortcuts, or refuses them, one Message says so and the object does nothing more. A second
    // call binds the new keys in the same session. Call on the owning thread.
    void Grab(const QStringList& keys);

    // "Ctrl+Alt+R" -> "CTRL+ALT+r": the trigger text of the desktop's shortcuts (modifiers CTRL,
    // ALT, SHIFT, LOGO, then the keysym name, lower case for letters). Empty when the text is not
    // a key.
    static QString PortalTrigger(const QString& key);

    // The portal session's object path while one is open.
    QString SessionPath() const { return FSession; }
    // The ids of the shortcuts the desktop says it bound.
    QStringList Bound() const { return FBound; }

Q_SIGNALS:
    // The shortcut of that index was pressed (on the owning thread).
    void Activated(int index);
    // A line for the log: the desktop has no global shortcuts, or refused them.
    void Message(const QString& text);

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class TStep { Idle, Probing, Creating, Binding, Bound, Off };

    void probe();
    void createSession();
    void bind();
    void stop(const QString& why);
    void closeSession(bool tellDesktop = true);

    TStep FStep = TStep::Idle;
    QStringList FKeys;
    bool FRebind = false;    // keys changed while a BindShortcuts was under way
    QString FSession;        // object path of the portal session, once the desktop opened it
    QString FPendingSession; // the path it will have while CreateSession is under way
    QStringList FBound;
    std::uint64_t FGeneration = 0; // tells answers to given-up calls from current ones
    TPortalBus FPortal;            // calls and the awaited request, on this object's slot
};
