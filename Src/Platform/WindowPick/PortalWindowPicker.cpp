#include "PortalWindowPicker.h"

#include "PipeWireStream.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr int kProbeTimeoutMs = 10000;

} // namespace

TPortalWindowPicker::TPortalWindowPicker(TPortalScreenCast::TTokenStore tokens, QDBusConnection bus,
                                         QObject* parent)
    : QObject(parent), FTokens(std::move(tokens)), FBus(bus) {
    FWhy = QStringLiteral("the desktop has not said yet whether it can share single windows");
    if (!bus.isConnected()) {
        answered(0, false, QStringLiteral("there is no session bus to ask the desktop portal"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << kScreenCast;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            answered(0, false,
                     QStringLiteral("the desktop portal offers no screen sharing (%1)")
                         .arg(reply.errorMessage()));
            return;
        }
        const QVariantMap props =
            qdbus_cast<QVariantMap>(reply.arguments().first().value<QDBusArgument>());
        const QString key = QStringLiteral("AvailableSourceTypes");
        answered(props.value(key).toUInt(), props.contains(key), QString());
    });
}

void TPortalWindowPicker::answered(std::uint32_t types, bool haveTypes, const QString& error) {
    FProbed = true;
    FSourceTypes = types;
    if (!error.isEmpty())
        FWhy = error;
    else if (!haveTypes || !(types & kSourceWindow))
        FWhy = QStringLiteral("this desktop's screen sharing offers whole screens only, no "
                              "single windows");
    else
        FWhy.clear();
    Q_EMIT ProbeDone();
}

TPortalWindowPicker::~TPortalWindowPicker() = default;

void TPortalWindowPicker::makeCast() {
    TPortalScreenCast::TTokenStore tokens;
    tokens.Load = [this] { return FFresh || !FTokens.Load ? QString() : FTokens.Load(); };
    tokens.Save = [this](const QString& token) {
        FFresh = false;
        if (FTokens.Save)
            FTokens.Save(token);
    };
    FCast = std::make_unique<TPortalScreenCast>(std::move(tokens), FBus);
    FCast->SourceType = TPortalScreenCast::kSourceWindow;
    connect(FCast.get(), &TPortalScreenCast::AccessLost, this, &TPortalWindowPicker::WindowLost);
}

bool TPortalWindowPicker::IsPicking() const {
    return FCast && FCast->IsPending();
}

void TPortalWindowPicker::Forget() {
    if (IsPicking())
        return;
    FCast.reset(); // closes the session; its stream ends
    FFresh = true;
}

bool TPortalWindowPicker::Pick(std::function<void(const TPickedWindow&)> picked,
                               std::function<void(const QString&)> failed) {
    if (!FWhy.isEmpty() || IsPicking())
        return false;
    if (!FCast)
        makeCast();
    QPointer<TPortalWindowPicker> self(this);
    return FCast->Request(
        [self, picked, failed] {
            TPickedWindow window;
            if (self && self->Describe(kPortalWindowId, &window)) {
                if (picked)
                    picked(window);
            } else if (failed) {
                failed(QStringLiteral("The desktop shared a window but sent no picture of it."));
            }
        },
        [failed](const std::string& why) {
            if (failed)
                failed(QString::fromStdString(why));
        });
}

bool TPortalWindowPicker::Describe(std::uint64_t id, TPickedWindow* window) {
    if (id != kPortalWindowId || !FCast || !FCast->IsReady())
        return false;
    const std::shared_ptr<TPipeWireStream> stream = FCast->Stream();
    int width = 0, height = 0;
    if (stream)
        stream->Size(&width, &height);
    if (width <= 0 || height <= 0)
        return false;
    window->Id = id;
    window->Width = width;
    window->Height = height;
    window->Title.clear(); // the portal does not say which window the user chose
    return true;
}
