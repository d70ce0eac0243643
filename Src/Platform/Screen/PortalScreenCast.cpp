#include "PortalScreenCast.h"

#include "PortalBus.h"

#include "PipeWireStream.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr std::uint32_t kPersistUntilRevoked = 2;

QMutex g_streamLock;
// One slot for the monitor, one for the window.
struct TStreamSlot {
    std::shared_ptr<TPipeWireStream> stream;
    bool cursorInPicture = false;
};
TStreamSlot g_slots[2];

TStreamSlot& slotFor(std::uint32_t sourceType) {
    return g_slots[sourceType == TPortalScreenCast::kSourceWindow ? 1 : 0];
}

// "a monitor" or "a window", for the messages.
QString sourceName(std::uint32_t sourceType) {
    return sourceType == TPortalScreenCast::kSourceWindow ? QStringLiteral("a window")
                                                          : QStringLiteral("a monitor");
}

QString noPortalMessage(const QDBusError& error) {
    return QStringLiteral("The desktop portal (%1) is not available on the session bus (%2), so "
                          "the screen cannot be recorded on this Wayland session. Install "
                          "xdg-desktop-portal and the portal backend of your desktop.")
        .arg(TPortalBus::Service, error.message().isEmpty() ? error.name() : error.message());
}

QString noScreenCastMessage() {
    return QStringLiteral("The desktop portal has no screen-cast interface (%1), so the screen "
                          "cannot be recorded on this Wayland session. Install the portal backend "
                          "of your desktop (for example xdg-desktop-portal-wlr, -gnome or -kde).")
        .arg(kScreenCast);
}

QString responseMessage(uint code, const QString& step) {
    if (code == 1)
        return QStringLiteral("Screen sharing was cancelled: the desktop did not give access to "
                              "the screen, so nothing was recorded.");
    return QStringLiteral("The desktop did not share the screen: its screen-cast portal ended "
                          "the request (%1, response %2).")
        .arg(step)
        .arg(code);
}

} // namespace

void SetPortalStream(std::shared_ptr<TPipeWireStream> stream, bool cursorInPicture,
                     std::uint32_t sourceType) {
    QMutexLocker lock(&g_streamLock);
    TStreamSlot& slot = slotFor(sourceType);
    slot.stream = std::move(stream);
    slot.cursorInPicture = cursorInPicture;
}

// Forgets the stream only while it is still the one set (another session may have set its own).
void DropPortalStream(const std::shared_ptr<TPipeWireStream>& stream) {
    QMutexLocker lock(&g_streamLock);
    for (TStreamSlot& slot : g_slots)
        if (stream && slot.stream == stream)
            slot.stream.reset();
}

std::shared_ptr<TPipeWireStream> PortalStream(bool* cursorInPicture, std::uint32_t sourceType) {
    QMutexLocker lock(&g_streamLock);
    const TStreamSlot& slot = slotFor(sourceType);
    if (cursorInPicture)
        *cursorInPicture = slot.cursorInPicture;
    return slot.stream;
}

TPortalScreenCast::TPortalScreenCast(TTokenStore tokens, QDBusConnection bus, QObject* parent)
    : QObject(parent), FTokens(std::move(tokens)),
      FPortal(std::move(bus), this, SLOT(onResponse(uint, QVariantMap)), &FGeneration) {}

TPortalScreenCast::~TPortalScreenCast() {
    FPortal.DropRequest();
    DropPortalStream(FStream);
    FStream.reset();
    closeSession();
}

bool TPortalScreenCast::IsReady() const {
    return FStep == TStep::Ready && FStream && !FStream->Ended();
}

bool TPortalScreenCast::IsPending() const {
    return FStep != TStep::Idle && FStep != TStep::Ready;
}

bool TPortalScreenCast::Request(std::function<void()> granted,
                                std::function<void(const std::string&)> failed) {
    const bool pending = IsPending();
    FWaiters.push_back({std::move(granted), std::move(failed)});
    // Whoever asks while the desktop is asking waits for the same answer: one share dialog.
    if (pending)
        return true;
    if (IsReady()) {
        // Already shared: answer from the event loop, as a real request would.
        const std::uint64_t generation = FGeneration;
        FStep = TStep::FirstFrame;
        QTimer::singleShot(0, this, [this, generation] {
            if (FGeneration == generation)
                finishGranted();
        });
        return true;
    }
    if (FStep == TStep::Ready)
        streamEnded(QString()); // a dead stream left over: start afresh
    FRetriedWithoutToken = false;
    probe();
    return true;
}

std::shared_ptr<TPipeWireStream> TPortalScreenCast::Stream() const {
    return FStream;
}

void TPortalScreenCast::probe() {
    if (!FPortal.Bus().isConnected()) {
        fail(QStringLiteral("There is no D-Bus session bus, so the desktop portal cannot be asked "
                            "to share the screen on this Wayland session."));
        return;
    }
    FStep = TStep::Probing;
    FPortal.Call(
        kProperties, QStringLiteral("GetAll"), {kScreenCast}, [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage) {
                const QString name = reply.errorName();
                if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
                    name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs") ||
                    name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
                    fail(noScreenCastMessage());
                else
                    fail(noPortalMessage(QDBusError(reply)));
                return;
            }
            const QVariantMap props =
                reply.arguments().isEmpty()
                    ? QVariantMap()
                    : qdbus_cast<QVariantMap>(reply.arguments().first().value<QDBusArgument>());
            if (!props.contains(QStringLiteral("version"))) {
                fail(noScreenCastMessage());
                return;
            }
            FVersion = props.value(QStringLiteral("version")).toUInt();
            const std::uint32_t sources =
                props.value(QStringLiteral("AvailableSourceTypes")).toUInt();
            if (props.contains(QStringLiteral("AvailableSourceTypes")) && !(sources & SourceType)) {
                fail(QStringLiteral("The desktop's screen-cast portal cannot share %1, so it "
                                    "cannot be recorded on this Wayland session.")
                         .arg(sourceName(SourceType)));
                return;
            }
            const std::uint32_t cursors =
                props.value(QStringLiteral("AvailableCursorModes")).toUInt();
            // The compositor's own cursor where it offers one, unless the pointer's position is
            // wanted; otherwise the cursor as metadata, which the capture device draws itself.
            const bool metadataFirst =
                PreferCursorMetadata && PreferCursorMetadata() && (cursors & kCursorMetadata);
            FCursorMode = metadataFirst               ? kCursorMetadata
                          : cursors & kCursorEmbedded ? kCursorEmbedded
                          : cursors & kCursorMetadata ? kCursorMetadata
                          : cursors & kCursorHidden   ? kCursorHidden
                                                      : 0;
            createSession();
        });
}

void TPortalScreenCast::createSession() {
    FStep = TStep::Creating;
    const QVariantMap options{{QStringLiteral("handle_token"), FPortal.NewRequest()},
                              {QStringLiteral("session_handle_token"), TPortalBus::Token()}};
    FPortal.Call(
        kScreenCast, QStringLiteral("CreateSession"), {options}, [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage)
                fail(QStringLiteral("The desktop's screen-cast portal could not open a session: %1")
                         .arg(reply.errorMessage()));
        });
}

void TPortalScreenCast::selectSources() {
    FStep = TStep::Selecting;
    QVariantMap options{{QStringLiteral("handle_token"), FPortal.NewRequest()},
                        {QStringLiteral("types"), QVariant::fromValue(SourceType)},
                        {QStringLiteral("multiple"), false}};
    if (FCursorMode)
        options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(FCursorMode));
    FUsedToken = false;
    if (FVersion >= 4) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
        const QString stored = FTokens.Load ? FTokens.Load() : QString();
        if (!stored.isEmpty() && !FRetriedWithoutToken) {
            options.insert(QStringLiteral("restore_token"), stored);
            FUsedToken = true;
        }
    }
    FPortal.Call(
        kScreenCast, QStringLiteral("SelectSources"),
        {QVariant::fromValue(QDBusObjectPath(FSession)), options},
        [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage)
                fail(QStringLiteral("The desktop's screen-cast portal refused the choice of "
                                    "%1: %2")
                         .arg(sourceName(SourceType), reply.errorMessage()));
        });
}

void TPortalScreenCast::start() {
    FStep = TStep::Starting;
    const QVariantMap options{{QStringLiteral("handle_token"), FPortal.NewRequest()}};
    FPortal.Call(kScreenCast, QStringLiteral("Start"),
                 {QVariant::fromValue(QDBusObjectPath(FSession)), QString(), options},
                 [this](const QDBusMessage& reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage)
                         fail(QStringLiteral("The desktop's screen-cast portal could not start: %1")
                                  .arg(reply.errorMessage()));
                 });
}

void TPortalScreenCast::onResponse(uint code, const QVariantMap& results) {
    FPortal.DropRequest();
    switch (FStep) {
    case TStep::Creating:
        if (code != 0) {
            fail(responseMessage(code, QStringLiteral("CreateSession")));
            return;
        }
        FSession = results.value(QStringLiteral("session_handle")).toString();
        if (FSession.isEmpty()) {
            fail(QStringLiteral("The desktop's screen-cast portal opened no session."));
            return;
        }
        ++FSessionsOpened;
        FPortal.Bus().connect(TPortalBus::Service, FSession, kSession, QStringLiteral("Closed"),
                              this, SLOT(onSessionClosed(QVariantMap)));
        selectSources();
        return;
    case TStep::Selecting:
        if (code != 0) {
            fail(responseMessage(code, QStringLiteral("SelectSources")));
            return;
        }
        start();
        return;
    case TStep::Starting: {
        if (code != 0) {
            if (code == 2 && FUsedToken && !FRetriedWithoutToken) {
                // The desktop no longer accepts the stored permission: ask the user again.
                FRetriedWithoutToken = true;
                if (FTokens.Save)
                    FTokens.Save(QString());
                closeSession();
                probe();
                return;
            }
            fail(responseMessage(code, QStringLiteral("Start")));
            return;
        }
        // Tokens are single-use: keep the new one, or forget the spent one.
        if (FTokens.Save)
            FTokens.Save(results.value(QStringLiteral("restore_token")).toString());
        const QDBusArgument streams =
            results.value(QStringLiteral("streams")).value<QDBusArgument>();
        bool found = false;
        if (streams.currentType() == QDBusArgument::ArrayType) {
            streams.beginArray();
            while (!streams.atEnd()) {
                uint node = 0;
                QVariantMap props;
                streams.beginStructure();
                streams >> node >> props;
                streams.endStructure();
                if (!found) {
                    FNode = node;
                    found = true;
                }
            }
            streams.endArray();
        }
        if (!found) {
            fail(QStringLiteral("The desktop shared no %1.")
                     .arg(SourceType == kSourceWindow ? QStringLiteral("window")
                                                      : QStringLiteral("monitor")));
            return;
        }
        openRemote();
        return;
    }
    default:
        return;
    }
}

void TPortalScreenCast::openRemote() {
    FStep = TStep::Opening;
    FPortal.Call(
        kScreenCast, QStringLiteral("OpenPipeWireRemote"),
        {QVariant::fromValue(QDBusObjectPath(FSession)), QVariantMap()},
        [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
                fail(QStringLiteral("The desktop's screen-cast portal gave no PipeWire "
                                    "connection: %1")
                         .arg(reply.errorMessage()));
                return;
            }
            const auto remote = reply.arguments().first().value<QDBusUnixFileDescriptor>();
            const int fd =
                remote.isValid() ? ::fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
            QPointer<TPortalScreenCast> self(this);
            const std::uint64_t generation = ++FGeneration;
            TPipeWireStream::TEvents events;
            events.FirstFrame = [self, generation] {
                QMetaObject::invokeMethod(
                    self,
                    [self, generation] {
                        if (self && self->FGeneration == generation)
                            self->streamStarted();
                    },
                    Qt::QueuedConnection);
            };
            events.Ended = [self, generation](const std::string& why) {
                QMetaObject::invokeMethod(
                    self,
                    [self, generation, why] {
                        if (self && self->FGeneration == generation)
                            self->streamEnded(QString::fromStdString(why));
                    },
                    Qt::QueuedConnection);
            };
            std::string error;
            std::unique_ptr<TPipeWireStream> stream =
                TPipeWireStream::Connect(fd, FNode, FCursorMode == kCursorMetadata,
                                         std::move(events), &error, SourceType == kSourceWindow);
            if (!stream) {
                fail(QStringLiteral("Cannot receive the shared screen: %1")
                         .arg(QString::fromStdString(error)));
                return;
            }
            FStream = std::move(stream);
            FStep = TStep::FirstFrame;
            QTimer::singleShot(FirstFrameWaitMs, this, [this, generation] {
                if (FGeneration == generation && FStep == TStep::FirstFrame)
                    streamStarted();
            });
        });
}

void TPortalScreenCast::streamStarted() {
    if (FStep != TStep::FirstFrame || !FStream)
        return;
    finishGranted();
}

void TPortalScreenCast::finishGranted() {
    FStep = TStep::Ready;
    // The granted stream is the one screen sources open from now on.
    SetPortalStream(FStream, CursorInPicture(), SourceType);
    int width = 0, height = 0;
    if (FStream)
        FStream->Size(&width, &height);
    Q_EMIT AccessGranted(width, height);
    // A waiter may ask again from its callback; that request has waiters of its own.
    std::vector<TWaiter> waiters;
    waiters.swap(FWaiters);
    for (TWaiter& w : waiters)
        if (w.Granted)
            w.Granted();
}

void TPortalScreenCast::streamEnded(const QString& why) {
    const bool wasReady = FStep == TStep::Ready;
    const bool waiting = FStep == TStep::FirstFrame;
    ++FGeneration;
    DropPortalStream(FStream);
    if (FStream) // a recording that still reads it fails now instead of repeating the last picture
        FStream->End(why.isEmpty() ? std::string("the screen sharing ended") : why.toStdString());
    FStream.reset();
    closeSession();
    FStep = TStep::Idle;
    if (waiting) {
        fail(QStringLiteral("The shared screen ended before it showed anything: %1").arg(why));
        return;
    }
    if (wasReady && !why.isEmpty())
        Q_EMIT AccessLost(why);
}

void TPortalScreenCast::onSessionClosed(const QVariantMap&) {
    FSession.clear(); // the desktop closed it; nothing to close any more
    if (FStep == TStep::Ready || FStep == TStep::FirstFrame)
        streamEnded(QStringLiteral("the desktop ended the screen sharing"));
    else if (IsPending())
        fail(QStringLiteral("The desktop ended the screen sharing before it started."));
}

void TPortalScreenCast::fail(const QString& why) {
    ++FGeneration;
    FPortal.DropRequest();
    DropPortalStream(FStream);
    FStream.reset();
    closeSession();
    FStep = TStep::Idle;
    std::vector<TWaiter> waiters;
    waiters.swap(FWaiters);
    const std::string text = why.toStdString();
    for (TWaiter& w : waiters)
        if (w.Failed)
            // Always from the event loop, never from inside Request().
            QTimer::singleShot(0, this, [failed = std::move(w.Failed), text] { failed(text); });
}

void TPortalScreenCast::closeSession() {
    if (FSession.isEmpty())
        return;
    FPortal.Bus().disconnect(TPortalBus::Service, FSession, kSession, QStringLiteral("Closed"),
                             this, SLOT(onSessionClosed(QVariantMap)));
    if (FPortal.Bus().isConnected()) {
        QDBusMessage close = QDBusMessage::createMethodCall(TPortalBus::Service, FSession, kSession,
                                                            QStringLiteral("Close"));
        FPortal.Bus().asyncCall(close); // the answer does not matter
    }
    FSession.clear();
}
