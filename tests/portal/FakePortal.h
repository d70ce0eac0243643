// A stand-in for the desktop portal's front end on the test's private session bus: it owns
// org.freedesktop.portal.Desktop on a connection of its own and answers the ScreenCast calls the
// way the real portal does (a request object path at once, its Response signal afterwards), with
// the answers a test sets. It records what the client asked for.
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
    };
    TBehaviour Behaviour;

    // What the client sent: the methods in order and the options of the last SelectSources.
    QStringList Calls;
    QVariantMap SelectOptions;
    QString SessionPath;

    TFakePortal();
    ~TFakePortal() override;
    bool Registered() const { return FRegistered; }
    // Ends the session from the desktop's side (the Session's Closed signal).
    void CloseSession();
    // Answers the Start that was held back with answerStart = false.
    void AnswerStart(uint code);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respondLater(const QString& requestPath, uint code, const QVariantMap& results);
    QString requestPath(const QDBusMessage& message, const QVariantMap& options) const;

    QDBusConnection FBus;
    bool FRegistered = false;
    QString FHeldStartPath;
};
