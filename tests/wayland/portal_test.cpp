// The screen-cast portal of the Wayland desktops of scripts/test-env (sway, GNOME), without the
// program: the portal is on the session bus with a ScreenCast interface that can capture a
// monitor with the cursor drawn in, a session starts (on GNOME once its share dialog is
// answered) and yields a PipeWire stream of the whole output whose frames arrive through the
// portal's PipeWire connection, and a restore token starts the next session with no dialog.
// This is what the program's Wayland recording stands on. The portal sends a frame only when
// something on the output changed, so a window that changes its colour all the time keeps the
// frames coming while the test waits for one.
#include "KdePermission.h"
#include "WaylandTestSupport.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUuid>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {

const QString kPortal = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";
const QString kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

// One portal request: its Response signal, subscribed to before the call so that it cannot be
// missed.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    explicit PortalRequest(QDBusConnection bus) : bus_(bus) {
        token_ = "kvc" + QUuid::createUuid().toString(QUuid::Id128);
        QString sender = bus_.baseService().mid(1);
        sender.replace('.', '_');
        path_ = kPortalPath + "/request/" + sender + "/" + token_;
        bus_.connect(kPortal, path_, "org.freedesktop.portal.Request", "Response", this,
                     SLOT(OnResponse(uint, QVariantMap)));
    }
    ~PortalRequest() override {
        bus_.disconnect(kPortal, path_, "org.freedesktop.portal.Request", "Response", this,
                        SLOT(OnResponse(uint, QVariantMap)));
    }

    QString Token() const { return token_; }

    // Waits for the response; false when none came in time.
    bool Wait() {
        return QTest::qWaitFor([this] { return answered_; }, kWaitMs);
    }
    uint Code() const { return code_; }
    const QVariantMap& Results() const { return results_; }

private Q_SLOTS:
    void OnResponse(uint code, const QVariantMap& results) {
        code_ = code;
        results_ = results;
        answered_ = true;
    }

private:
    QDBusConnection bus_;
    QString token_;
    QString path_;
    bool answered_ = false;
    uint code_ = ~0u;
    QVariantMap results_;
};

struct CastStream {
    uint node = 0;
    QSize size;
};

QList<CastStream> ParseStreams(const QVariant& v) {
    QList<CastStream> streams;
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        CastStream s;
        QVariantMap props;
        arg.beginStructure();
        arg >> s.node >> props;
        arg.endStructure();
        if (props.contains("size")) {
            const QDBusArgument size = props.value("size").value<QDBusArgument>();
            int w = 0, h = 0;
            size.beginStructure();
            size >> w >> h;
            size.endStructure();
            s.size = QSize(w, h);
        }
        streams.append(s);
    }
    arg.endArray();
    return streams;
}

// A started screen-cast session of the portal, closed at the end.
struct CastSession {
    QString handle;
    QList<CastStream> streams;
    QString restoreToken;

    CastSession() = default;
    CastSession(const CastSession&) = delete;
    CastSession& operator=(const CastSession&) = delete;
    ~CastSession() {
        if (!handle.isEmpty()) {
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                kPortal, handle, "org.freedesktop.portal.Session", "Close"));
        }
    }
};

// Calls a ScreenCast method that answers through a request and checks the answer's code; the
// results, or none with the reason in *why.
std::optional<QVariantMap> CallWithRequest(const QString& method, QList<QVariant> args,
                                           QVariantMap options, QString* why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    PortalRequest request(bus);
    options.insert("handle_token", request.Token());
    args.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kWaitMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = method + ": " + reply.errorMessage();
        return {};
    }
    if (!request.Wait()) {
        *why = method + ": no response";
        return {};
    }
    if (request.Code() != 0) {
        *why = method + ": response " + QString::number(request.Code());
        return {};
    }
    return request.Results();
}

// CreateSession, SelectSources (one monitor, cursor drawn in, kept until revoked), Start.
bool StartSession(CastSession* s, const QString& restoreToken, QString* why) {
    std::optional<QVariantMap> r = CallWithRequest(
        "CreateSession", {},
        {{"session_handle_token", "kvc" + QUuid::createUuid().toString(QUuid::Id128)}}, why);
    if (!r)
        return false;
    s->handle = r->value("session_handle").toString();
    if (s->handle.isEmpty()) {
        *why = "CreateSession: no session handle";
        return false;
    }
    QVariantMap select{{"types", kSourceMonitor},
                       {"multiple", false},
                       {"cursor_mode", kCursorEmbedded},
                       {"persist_mode", kPersistUntilRevoked}};
    if (!restoreToken.isEmpty())
        select.insert("restore_token", restoreToken);
    if (!CallWithRequest("SelectSources", {QVariant::fromValue(QDBusObjectPath(s->handle))}, select,
                         why))
        return false;
    r = CallWithRequest("Start", {QVariant::fromValue(QDBusObjectPath(s->handle)), QString()}, {},
                        why);
    if (!r)
        return false;
    s->streams = ParseStreams(r->value("streams"));
    s->restoreToken = r->value("restore_token").toString();
    return true;
}

// The consuming end of the cast: a PipeWire stream on the portal's connection, run on this
// thread by iterating its loop until a frame has come or the time is up.
class FrameReceiver {
public:
    FrameReceiver() { pw_init(nullptr, nullptr); }
    ~FrameReceiver() {
        // In reverse order of creation; each may be unset after a failed Connect.
        stream_.reset();
        core_.reset();
        context_.reset();
        loop_.reset();
        pw_deinit();
    }
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // Takes over fd.
    bool Connect(int fd, uint node, QString* why) {
        loop_.reset(pw_main_loop_new(nullptr));
        if (!loop_) {
            ::close(fd);
            *why = "pw_main_loop_new failed";
            return false;
        }
        context_.reset(pw_context_new(pw_main_loop_get_loop(loop_.get()), nullptr, 0));
        if (!context_) {
            ::close(fd);
            *why = "pw_context_new failed";
            return false;
        }
        core_.reset(pw_context_connect_fd(context_.get(), fd, nullptr, 0));
        if (!core_) {
            *why = "pw_context_connect_fd failed";
            return false;
        }
        stream_.reset(
            pw_stream_new(core_.get(), "kvc-portal-test",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
        if (!stream_) {
            *why = "pw_stream_new failed";
            return false;
        }
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            e.process = OnProcess;
            return e;
        }();
        pw_stream_add_listener(stream_.get(), &listener_, &events, this);

        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
        spa_fraction defRate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
        const int r = pw_stream_connect(
            stream_.get(), PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        if (r < 0) {
            *why = QString("pw_stream_connect: ") + spa_strerror(r);
            return false;
        }
        return true;
    }

    // Runs the stream, and this thread's Qt events, until a frame with data has come, the
    // stream failed or kWaitMs passed.
    void WaitForFrame() {
        pw_loop* loop = pw_main_loop_get_loop(loop_.get());
        pw_loop_enter(loop);
        QDeadlineTimer deadline(kWaitMs);
        while (frames_ == 0 && error_.isEmpty() && !deadline.hasExpired()) {
            pw_loop_iterate(loop, 20);
            QCoreApplication::processEvents();
        }
        pw_loop_leave(loop);
    }

    int Frames() const { return frames_; }
    QSize Size() const { return size_; }
    QString Error() const { return error_; }
    std::uint32_t Format() const { return format_; }

private:
    static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
            static_cast<FrameReceiver*>(data)->error_ = error ? error : "stream error";
    }
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<FrameReceiver*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        self->size_ = QSize(int(info.size.width), int(info.size.height));
        self->format_ = info.format;
    }
    static void OnProcess(void* data) {
        auto* self = static_cast<FrameReceiver*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_.get());
        if (!b)
            return;
        const spa_buffer* buf = b->buffer;
        if (buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk->size > 0 &&
            !self->size_.isEmpty() &&
            buf->datas[0].chunk->size >=
                std::uint32_t(self->size_.width()) * std::uint32_t(self->size_.height()) * 4)
            ++self->frames_;
        pw_stream_queue_buffer(self->stream_.get(), b);
    }

    template <auto Fn> struct Deleter {
        template <typename T> void operator()(T* p) const { Fn(p); }
    };
    std::unique_ptr<pw_main_loop, Deleter<pw_main_loop_destroy>> loop_;
    std::unique_ptr<pw_context, Deleter<pw_context_destroy>> context_;
    std::unique_ptr<pw_core, Deleter<pw_core_disconnect>> core_;
    std::unique_ptr<pw_stream, Deleter<pw_stream_destroy>> stream_;
    spa_hook listener_{};
    int frames_ = 0;
    QSize size_;
    std::uint32_t format_ = 0;
    QString error_;
};

// A window that paints itself in another colour every 50 ms (while this thread's events run):
// the output always has something new to send.
class ChangingWindow : public QRasterWindow {
public:
    ChangingWindow() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++step_;
            update();
        });
        timer_.start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()),
                                QColor::fromHsv(step_ * 37 % 360, 255, 255));
    }

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace

class WaylandPortalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no session bus: scripts/test-env --wayland starts one");
        QVERIFY(bus.interface()->isServiceRegistered(kPortal).value());
    }

    void screenCastInterfaceOffersWhatARecorderNeeds_data() {
        QTest::addColumn<QString>("property");
        QTest::addColumn<uint>("required"); // least version, or bits that must be set
        QTest::addColumn<bool>("isBits");
        QTest::newRow("version 3 (restore tokens)") << "version" << 3u << false;
        QTest::newRow("monitors") << "AvailableSourceTypes" << kSourceMonitor << true;
        QTest::newRow("cursor drawn in") << "AvailableCursorModes" << kCursorEmbedded << true;
    }
    void screenCastInterfaceOffersWhatARecorderNeeds() {
        QFETCH(QString, property);
        QFETCH(uint, required);
        QFETCH(bool, isBits);
        QDBusMessage get = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get.setArguments({kScreenCast, property});
        const QDBusReply<QDBusVariant> reply =
            QDBusConnection::sessionBus().call(get, QDBus::Block, kWaitMs);
        QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
        const uint value = reply.value().variant().toUInt();
        if (isBits)
            QCOMPARE(value & required, required);
        else
            QVERIFY2(value >= required, qPrintable(QString::number(value)));
    }

    void castOfTheOutputDeliversFrames() {
        if (OnKde())
            QSKIP(kKdeCannot);
        ChangingWindow window;
        window.resize(320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
        CastSession session;
        QString why;
        QVERIFY2(StartSession(&session, {}, &why), qPrintable(why));
        QCOMPARE(session.streams.size(), 1);
        QCOMPARE(session.streams[0].size, QSize(1920, 1080));

        QDBusMessage open =
            QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote");
        open.setArguments({QVariant::fromValue(QDBusObjectPath(session.handle)), QVariantMap()});
        const QDBusReply<QDBusUnixFileDescriptor> fd =
            QDBusConnection::sessionBus().call(open, QDBus::Block, kWaitMs);
        QVERIFY2(fd.isValid(), qPrintable(fd.error().message()));
        const int own = fcntl(fd.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        QVERIFY(own >= 0);

        FrameReceiver receiver;
        QVERIFY2(receiver.Connect(own, session.streams[0].node, &why), qPrintable(why));
        receiver.WaitForFrame();
        QVERIFY2(receiver.Error().isEmpty(), qPrintable(receiver.Error()));
        QVERIFY2(receiver.Frames() > 0, "no frame arrived");
        QCOMPARE(receiver.Size(), QSize(1920, 1080));
    }

    // A token from one session starts the next one, which hands out a token again (the program
    // keeps the newest); where the desktop asks the user, the first session showed the dialog
    // and the second none.
    void restoreTokenStartsTheNextSession() {
        if (OnKde())
            QSKIP(kKdeCannot);
        QString token;
        const qsizetype dialogs = ShareDialog::Log().size();
        {
            CastSession first;
            QString why;
            QVERIFY2(StartSession(&first, {}, &why), qPrintable(why));
            token = first.restoreToken;
        }
        QVERIFY(!token.isEmpty());
        if (ShareDialog::Exists())
            QCOMPARE(ShareDialog::Log().mid(dialogs), QList<QByteArray>{"share"});
        CastSession second;
        QString why;
        QVERIFY2(StartSession(&second, token, &why), qPrintable(why));
        QCOMPARE(second.streams.size(), 1);
        QCOMPARE(second.streams[0].size, QSize(1920, 1080));
        QVERIFY(!second.restoreToken.isEmpty());
        if (ShareDialog::Exists())
            QCOMPARE(ShareDialog::Log().size(), dialogs + 1);
    }

    // The user's Cancel in the desktop's share dialog: Start answers "cancelled" (1) with no
    // stream, and the next request shows the dialog again.
    void cancelledDialogGivesNoStream() {
        if (OnKde())
            QSKIP(kKdeCannot);
        if (!ShareDialog::Exists())
            QSKIP("this desktop's portal shares without asking");
        const qsizetype dialogs = ShareDialog::Log().size();
        QVERIFY(ShareDialog::Answer("cancel"));
        CastSession session;
        QString why;
        const bool started = StartSession(&session, {}, &why);
        QVERIFY(ShareDialog::Answer("share"));
        QVERIFY(!started);
        QCOMPARE(why, QString("Start: response 1"));
        QCOMPARE(ShareDialog::Log().mid(dialogs), QList<QByteArray>{"cancel"});
    }

    // KDE's backend asks with a dialog that cannot be answered here, but honours a permission
    // kept the way it keeps one itself: in the permission store's "screencast" table, for host
    // programs, ("KDE", 1, <the QDataStream of {"outputs": ["0x0"], "windows": []}>), where
    // "0x0" names the monitor by its position. Given that token, Start shares the monitor with no
    // dialog and hands out a new token.
    void keptPermissionStartsKdesCastWithNoDialog() {
        if (!OnKde())
            QSKIP("KDE's way of keeping a permission");
        QString error;
        const QString token =
            StoreKdeCastPermission(QVariantList{QString("0x0")}, QStringList(), &error);
        QVERIFY2(!token.isEmpty(), qPrintable(error));

        CastSession session;
        QString why;
        QVERIFY2(StartSession(&session, token, &why), qPrintable(why));
        QCOMPARE(session.streams.size(), 1);
        QVERIFY(!session.restoreToken.isEmpty());
    }
};

KVC_WAYLAND_TEST_MAIN(QGuiApplication, WaylandPortalTest)
#include "portal_test.moc"
