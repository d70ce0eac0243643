// A stand-in for the desktop portal's front end on the test's private session bus: it owns
// org.freedesktop.portal.Desktop on a connection of its own and answers the ScreenCast calls the
// way the real portal does (a request object path at once, its Response signal afterwards), with
// the answers a test sets, and, when a test turns it on, the GlobalShortcuts calls too. It records
// what the client asked for.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

class TFakePortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct TBehaviour {
        bool screenCast = true; // the ScreenCast interface exists
        std::uint32_t version = 4;
        std::uint32_t cursorModes = 1 | 2;
        uint createResponse = 0;
        uint selectResponse = 0;
        uint startResponse = 0;
        // Start's answer to a request that carried a restore token (the desktop may refuse it).
        uint startResponseWithToken = 0;
        QString newToken = "token-after-start";
        bool answerStart = true; // false: the share dialog stays open
        // The GlobalShortcuts interface: whether it exists, its version, the Response codes of
        // its CreateSession and BindShortcuts, and whether a granted bind binds nothing.
        bool globalShortcuts = false;
        std::uint32_t shortcutsVersion = 1;
        uint shortcutsCreateResponse = 0;
        uint bindResponse = 0;
        bool bindNothing = false;
    };
    TBehaviour Behaviour;

    // What the client sent: the methods in order and the options of the last SelectSources.
    QStringList Calls;
    QVariantMap SelectOptions;
    QString SessionPath;
    // One shortcut of a BindShortcuts call: its id and properties.
    struct TShortcut {
        QString Id;
        QVariantMap Props;
    };
    // The shortcuts of the last BindShortcuts, the session it named, the global-shortcuts
    // session the fake opened, and every object path Session.Close was called on.
    QList<TShortcut> BoundShortcuts;
    QString BindSession;
    QString ShortcutsSessionPath;
    QStringList ClosedSessions;

    TFakePortal();
    ~TFakePortal() override;
    bool Registered() const { return FRegistered; }
    // Ends the session from the desktop's side (the Session's Closed signal).
    void CloseSession();
    // Answers the Start that was held back with answerStart = false.
    void AnswerStart(uint code);
    // A shortcut press as the desktop reports it (the Activated signal), for `session` or, when
    // empty, the global-shortcuts session the fake opened.
    void ActivateShortcut(const QString& id, const QString& session = {});

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respondLater(const QString& requestPath, uint code, const QVariantMap& results);
    QString requestPath(const QDBusMessage& message, const QVariantMap& options) const;
    QString sessionPath(const QDBusMessage& message, const QVariantMap& options) const;
    bool handleShortcuts(const QDBusMessage& message, const QDBusConnection& connection);

    QDBusConnection FBus;
    bool FRegistered = false;
    QString FHeldStartPath;
};
