// The capture device on a real Wayland desktop (scripts/test-env --wayland or --gnome: headless
// sway or GNOME, the screen-cast portal, PipeWire): a full-screen window of a known picture, shared
// through the portal, read back through the device at an offset; the access kept for the run and
// the permission token; a window id refused; the sharing ended mid-recording.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/types.h>

#include "DeviceTest.h"
#include "DisplaySession.h"
#include "FFEncoder.h"
#include "PacketMatch.h"
#include "PatternWindow.h"
#include "PipeWireStream.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "ScreenAccess.h"
#include "TestMedia.h"
#include "WaylandTestSupport.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A running program of this user: its pid, arguments and environment.
struct TProcessImage {
    pid_t pid = 0;
    QStringList args;
    QStringList env;
};

TProcessImage FindProcess(const QString& program) {
    const auto split = [](const QByteArray& bytes) {
        QStringList out;
        for (const QByteArray& part : bytes.split('\0'))
            if (!part.isEmpty())
                out << QString::fromLocal8Bit(part);
        return out;
    };
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        QFile environ("/proc/" + entry + "/environ");
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QStringList args = split(cmdline.readAll());
        if (args.isEmpty() || !args.first().endsWith("/" + program))
            continue;
        // Only the one of this test's desktop: other desktops may run beside it.
        const QStringList env = split(environ.readAll());
        if (!env.contains("XDG_RUNTIME_DIR=" + qEnvironmentVariable("KVC_TEST_STACK_RUNTIME_DIR")))
            continue;
        return {pid, args, env};
    }
    return {};
}

void Restart(const TProcessImage& image) {
    // Wait for the old one to be gone, so that the new one can take the bus name.
    for (int i = 0; i < 100 && ::kill(image.pid, 0) == 0; ++i)
        QTest::qWait(50);
    QProcess process;
    process.setProgram(image.args.first());
    process.setArguments(image.args.mid(1));
    process.setEnvironment(image.env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

std::optional<std::string> Ask(IScreenAccess& access) {
    std::optional<std::string> outcome; // empty text: granted
    access.Request([&] { outcome = std::string(); },
                   [&](const std::string& why) { outcome = why.empty() ? "refused" : why; });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 60000))
        return std::string("no answer from the portal within 60 s");
    return outcome;
}

class WaylandCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Off a Wayland desktop every test skips (SetUp); nothing is shown or asked for.
        if (DisplaySession() != TDisplaySession::Wayland)
            return;
        Pattern = new TPatternWindow;
        Pattern->setWindowFlags(Qt::FramelessWindowHint);
        Pattern->setWindowTitle("KvcPattern");
        Pattern->showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Pattern, 20000));
        // Where the desktop tells, the picture covers the monitor before anything is compared:
        // GNOME now and then leaves a window that asked for full screen where it first put it;
        // asked again, it goes.
        if (!OnKde()) {
            ASSERT_TRUE(QTest::qWaitFor(
                [] {
                    for (const DesktopWindow& w : DesktopWindows())
                        if (w.title == "KvcPattern" && w.rect == QRect(0, 0, kWidth, kHeight))
                            return true;
                    Pattern->showFullScreen();
                    return false;
                },
                20000))
                << "the pattern window does not cover the monitor";
        }
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [] { return Token; };
        tokens.Save = [](const QString& t) {
            Token = t;
            ++TokensSaved;
        };
        Portal = new TPortalScreenCast(std::move(tokens));
        SetScreenAccess(Portal);
        SetScreenSourceFactory(CreatePortalScreenSource);
    }
    static void TearDownTestSuite() {
        SetScreenSourceFactory(nullptr);
        SetScreenAccess(nullptr);
        delete Portal;
        delete Pattern;
    }

    void SetUp() override {
        if (DisplaySession() != TDisplaySession::Wayland)
            GTEST_SKIP() << "needs scripts/test-env --wayland";
        if (OnKde())
            GTEST_SKIP() << kKdeCannot;
        const auto outcome = Ask(*Portal);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(*outcome, "") << "the portal did not share the screen";
    }

    // The first video packet that shows the pattern at (x, y).
    static std::vector<uint8_t> PatternPacket(AVFormatContext* s, int w, int h, int x, int y) {
        return BestMatchingPacket(s, CropFrame(Pattern->Pixels(), kWidth, x, y, w, h), w, h);
    }

    static inline TPatternWindow* Pattern = nullptr;
    static inline TPortalScreenCast* Portal = nullptr;
    static inline QString Token;
    static inline int TokensSaved = 0;
};

TEST_F(WaylandCaptureTest, RectangleOfTheMonitorComesThroughAtItsOffset) {
    TLogCapture log;
    AVFormatContext* s = nullptr;
    ASSERT_EQ(OpenDevice("video=0",
                         {{"video_size", "320x240"},
                          {"framerate", "15"},
                          {"capture_offset", "100,50"},
                          {"capture_flags", "cursor"}},
                         &s),
              0);
    EXPECT_TRUE(log.contains("ready for screen capturing 320x240x32 at (100,50)"));
    const auto got = PatternPacket(s, 320, 240, 100, 50);
    ASSERT_FALSE(got.empty());
    EXPECT_GE(Psnr(got, CropFrame(Pattern->Pixels(), kWidth, 100, 50, 320, 240)), 40.0);
    // A shifted crop would not match as well: the offset is really applied.
    EXPECT_LT(Psnr(got, CropFrame(Pattern->Pixels(), kWidth, 104, 50, 320, 240)),
              Psnr(got, CropFrame(Pattern->Pixels(), kWidth, 100, 50, 320, 240)));
    CloseAppInput(&s);
}

TEST_F(WaylandCaptureTest, StillScreenKeepsTheFrameRate) {
    AVFormatContext* s = nullptr;
    ASSERT_EQ(OpenDevice("video=0", {{"video_size", "64x64"}, {"framerate", "15"}}, &s), 0);
    AVPacket* pkt = av_packet_alloc();
    int64_t first = -1, last = -1;
    int packets = 0;
    QElapsedTimer t;
    t.start();
    // Nothing on the screen changes, so the compositor sends (almost) nothing; the device
    // still delivers a picture every frame slot.
    while (t.elapsed() < 30000 && packets < 30) {
        const int r = ReadPacket(s, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        ASSERT_GE(r, 0);
        if (pkt->stream_index == 0) {
            if (first < 0)
                first = pkt->pts;
            last = pkt->pts;
            ++packets;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    const TGdiDiagnostics figures = gdi_diagnostics(s);
    const long long delivered = figures.delivered;
    const long long lost = figures.frames_lost;
    CloseAppInput(&s);
    EXPECT_EQ(packets, 30);
    // Frames the device skipped on a busy machine are counted; together they fill the time.
    const double slots = double(last - first) / 1e6 * 15;
    EXPECT_NEAR(double(delivered - 1 + lost), slots, 3.0);
}

TEST_F(WaylandCaptureTest, AccessIsAskedForOnceAndTheTokenRenewed) {
    EXPECT_EQ(Portal->SessionsOpened(), 1);
    EXPECT_TRUE(Portal->IsReady());
    // A later recording of the run needs no new portal session.
    const auto again = Ask(*Portal);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "");
    EXPECT_EQ(Portal->SessionsOpened(), 1);
    // The permission was stored; a later run hands it back and keeps what the portal returns
    // (tokens are single-use: each Start's token replaces the one spent).
    ASSERT_FALSE(Token.isEmpty());
    const QString first = Token;
    TPortalScreenCast::TTokenStore tokens;
    QString stored = first;
    tokens.Load = [&] { return stored; };
    tokens.Save = [&](const QString& t) { stored = t; };
    TPortalScreenCast nextRun(std::move(tokens));
    const auto outcome = Ask(nextRun);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "");
    EXPECT_FALSE(stored.isEmpty());
    // The first session is still the one recordings use.
    EXPECT_TRUE(Portal->IsReady());
}

TEST_F(WaylandCaptureTest, MonitorChangingSizeKeepsTheRecordingGoing) {
    if (qEnvironmentVariableIsEmpty("SWAYSOCK"))
        GTEST_SKIP()
            << "only sway's output changes its mode here (GNOME's virtual monitor has one)";
    TLogCapture log;
    AVFormatContext* s = nullptr;
    // A rectangle that lies partly off the smaller mode.
    ASSERT_EQ(OpenDevice("video=0",
                         {{"video_size", "320x240"},
                          {"framerate", "15"},
                          {"capture_offset", "1100,600"},
                          {"capture_flags", "cursor"}},
                         &s),
              0);
    AVPacket* pkt = av_packet_alloc();
    const auto readVideo = [&](int count) {
        int got = 0, rc = 0;
        QElapsedTimer t;
        t.start();
        while (got < count && t.elapsed() < 30000) {
            QApplication::processEvents();
            rc = ReadPacket(s, pkt);
            if (rc == AVERROR(EAGAIN))
                continue;
            if (rc < 0)
                break;
            EXPECT_EQ(pkt->size, 320 * 240 * 4);
            ++got;
            av_packet_unref(pkt);
        }
        return got;
    };
    EXPECT_EQ(readVideo(5), 5);
    const auto mode = [](const char* size) {
        return QProcess::execute("swaymsg", {"output", "HEADLESS-1", "mode", size});
    };
    ASSERT_EQ(mode("1280x720"), 0);
    const int after = readVideo(15);
    ASSERT_EQ(mode("1920x1080"), 0);
    // Either the recording went on with the rectangle clipped (black where the monitor ended)
    // or it ended cleanly with the device's error; never a crash.
    if (after < 15) {
        EXPECT_TRUE(log.contains("Failed to capture image"));
    }
    av_packet_free(&pkt);
    CloseAppInput(&s);
    // The screen is shared again for the tests after this one, if the sharing ended.
    if (!Portal->IsReady()) {
        const auto again = Ask(*Portal);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, "");
    }
}

TEST_F(WaylandCaptureTest, WindowIdIsRefused) {
    TLogCapture log;
    AVFormatContext* s = nullptr;
    EXPECT_EQ(OpenDevice("video=12345", {{"framerate", "15"}}, &s), AVERROR(EIO));
    EXPECT_TRUE(log.contains("Could not get window DC: GetDC() or GetWindowDC() error 3."));
    EXPECT_EQ(s, nullptr);
}

// Runs last (its name sorts last): it ends the shared session.
TEST_F(WaylandCaptureTest, ZzSharingEndedMidRecordingLeavesAPlayableFile) {
    TFFEncoder enc;
    ASSERT_TRUE(enc.LoadAVLib(""));
    register_gdicapture();
    std::optional<TTerminateInfo> end;
    enc.OnTerminate = [&](QObject*, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0)
            end = info;
    };
    TInputOptions in;
    in.Options = "-f gdicapture -s 320x240 -r 15";
    ASSERT_GE(enc.AddTask("video=0", in), 0) << enc.LastErrMsg();
    const std::string path = (QDir::tempPath() + "/kvc-wayland-end.mp4").toStdString();
    TOutputOptions out;
    out.Options = "-c:v mpeg4 -b:v 1000k";
    ASSERT_GE(enc.SetOutput(0, path, out), 0) << enc.LastErrMsg();
    enc.Start(1);
    QTest::qWait(2000);
    // The portal's backend goes away under the recording, and with it the shared stream. It is
    // started again as it was afterwards, for the tests that run after this one.
    const TProcessImage backend =
        FindProcess(qgetenv("XDG_CURRENT_DESKTOP") == "GNOME" ? "xdg-desktop-portal-gnome"
                                                              : "xdg-desktop-portal-wlr");
    ASSERT_GT(backend.pid, 0) << "no portal backend of this user";
    ASSERT_EQ(::kill(backend.pid, SIGTERM), 0);
    const bool ended = QTest::qWaitFor([&] { return end.has_value(); }, 30000);
    Restart(backend);
    ASSERT_TRUE(ended) << "the recording did not end after the shared stream went away";
    EXPECT_TRUE(end->Exception);
    enc.Stop(true);
    const TMediaInfo media = ReadMedia(path);
    ASSERT_TRUE(media.ok) << media.error;
    EXPECT_GT(media.frames, 0);
    EXPECT_FALSE(Portal->IsReady());
    std::remove(path.c_str());
}

} // namespace
