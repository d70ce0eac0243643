// Screen access on a Wayland session through the desktop portal's ScreenCast interface: one
// portal session for the whole run (CreateSession, SelectSources with one monitor, Start,
// OpenPipeWireRemote), then a PipeWire stream of that monitor that every recording of the run
// grabs from. The permission is remembered: the portal's restore token is stored after every
// Start (tokens are single-use) and handed back the next time, so the desktop asks the user once.
// Everything runs on the thread that owns the object (the GUI thread) without blocking it: the
// desktop's share dialog may stay open as long as the user likes.
#pragma once

#include "ScreenAccess.h"

#include "PortalBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QDBusMessage;
class QDBusError;
class TPipeWireStream;

class TPortalScreenCast : public QObject, public IScreenAccess {
    Q_OBJECT
public:
    // Where the restore token lives between runs.
    struct TTokenStore {
        std::function<QString()> Load;
        std::function<void(const QString&)> Save;
    };

    explicit TPortalScreenCast(TTokenStore tokens,
                               QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);
    ~TPortalScreenCast() override;

    bool IsReady() const override;
    bool IsPending() const override;
    bool Request(std::function<void()> granted,
                 std::function<void(const std::string& why)> failed) override;

    // The stream of the shared monitor while access is granted, else null.
    std::shared_ptr<TPipeWireStream> Stream() const;
    // Whether the compositor draws the cursor into the picture (else it comes as metadata, or
    // not at all).
    bool CursorInPicture() const { return FCursorMode == kCursorEmbedded; }
    // The portal session's object path while one is open, and how many sessions this object
    // has opened (a granted access is reused by every later recording of the run).
    QString SessionPath() const { return FSession; }
    int SessionsOpened() const { return FSessionsOpened; }

    // Asked when a session is set up: true to take the cursor as metadata even where the
    // compositor could draw it, so that the program knows where the pointer is (to highlight
    // it) and draws the cursor itself. Unset means false.
    std::function<bool()> PreferCursorMetadata;

    // How long to wait for the first picture after Start before access counts as granted
    // anyway (the recording then starts on black until the compositor sends one).
    static constexpr int FirstFrameWaitMs = 3000;

    // What is shared: a monitor (the default) or one window that the user picks in the
    // desktop's dialog. Set before the first Request.
    static constexpr std::uint32_t kSourceMonitor = 1;
    static constexpr std::uint32_t kSourceWindow = 2;
    std::uint32_t SourceType = kSourceMonitor;

    static constexpr std::uint32_t kCursorHidden = 1;
    static constexpr std::uint32_t kCursorEmbedded = 2;
    static constexpr std::uint32_t kCursorMetadata = 4;

Q_SIGNALS:
    // Access was granted; the shared monitor is `width` x `height` pixels (0 while unknown).
    void AccessGranted(int width, int height);
    // The shared stream has ended (the desktop closed the session, or the stream failed); the
    // next recording asks again.
    void AccessLost(const QString& why);

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class TStep { Idle, Probing, Creating, Selecting, Starting, Opening, FirstFrame, Ready };

    void probe();
    void createSession();
    void selectSources();
    void start();
    void openRemote();
    void streamStarted();
    void streamEnded(const QString& why);
    void finishGranted();
    void fail(const QString& why);
    void closeSession();

    TTokenStore FTokens;
    TStep FStep = TStep::Idle;
    struct TWaiter {
        std::function<void()> Granted;
        std::function<void(const std::string&)> Failed;
    };
    std::vector<TWaiter> FWaiters; // told the answer of the request on its way, in order

    std::uint32_t FVersion = 0;
    std::uint32_t FCursorMode = 0;
    QString FSession; // object path of the portal session
    bool FUsedToken = false;
    bool FRetriedWithoutToken = false;
    std::uint32_t FNode = 0;
    std::shared_ptr<TPipeWireStream> FStream;
    std::uint64_t FGeneration = 0; // tells stale stream events and answers from current ones
    TPortalBus FPortal;            // calls and the awaited request, on this object's slot
    int FSessionsOpened = 0;
};

// The streams the portal screen sources grab from (the shared monitor, and a shared window), and
// whether their pictures carry the cursor. Set by the portal sessions; any thread may read.
void SetPortalStream(std::shared_ptr<TPipeWireStream> stream, bool cursorInPicture,
                     std::uint32_t sourceType = TPortalScreenCast::kSourceMonitor);
void DropPortalStream(const std::shared_ptr<TPipeWireStream>& stream);
std::shared_ptr<TPipeWireStream>
PortalStream(bool* cursorInPicture = nullptr,
             std::uint32_t sourceType = TPortalScreenCast::kSourceMonitor);
// The window id a capture device is given for the shared window ("video=" this id).
inline constexpr std::uint64_t kPortalWindowId = 1;
