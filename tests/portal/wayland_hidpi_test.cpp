// A scaled monitor on the Wayland desktops of scripts/test-env (sway, GNOME), set to scale 2 the
// way each desktop's settings do it: the screen shows half as many logical pixels, the portal
// shares the monitor at its pixel size, a full-screen rectangle records at that size, and a
// rectangle in logical pixels (as marked on a full-screen window) maps onto the right pixels of
// the stream. A window shows a known picture pixel for pixel, at the monitor's resolution.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

#include "CaptureMapping.h"
#include "DeviceTest.h"
#include "DisplaySession.h"
#include "PacketMatch.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "ScreenAccess.h"
#include "TestMedia.h"
#include "WaylandTestSupport.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080; // the monitor's pixels

// The monitor's scale, through sway's IPC or GNOME's display configuration; false when the
// desktop refused.
bool SetScale(int scale) {
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return QProcess::execute("swaymsg",
                                 {"output", "HEADLESS-1", "scale", QString::number(scale)}) == 0;
    // GNOME: the current configuration's serial, monitor and mode, then the same monitor at
    // the new scale until the session ends (method 1, temporary), through gdbus's text form.
    const QStringList call = {"call",          "--session",
                              "--dest",        "org.gnome.Mutter.DisplayConfig",
                              "--object-path", "/org/gnome/Mutter/DisplayConfig",
                              "--method"};
    QProcess get;
    get.start("gdbus", call + QStringList{"org.gnome.Mutter.DisplayConfig.GetCurrentState"});
    if (!get.waitForFinished(20000) || get.exitCode() != 0)
        return false;
    const QString state = QString::fromUtf8(get.readAllStandardOutput());
    const QRegularExpressionMatch head =
        QRegularExpression(R"(^\(uint32 (\d+), \[\(\('([^']+)')").match(state);
    const QRegularExpressionMatch mode =
        QRegularExpression(
            R"(\('([^']+)', \d+, \d+, [\d.]+, [\d.]+, \[[^\]]*\], \{'is-current': <true>)")
            .match(state);
    if (!head.hasMatch() || !mode.hasMatch())
        return false;
    const QString config = QString("[(0, 0, %1.0, 0, true, [('%2', '%3', @a{sv} {})])]")
                               .arg(scale)
                               .arg(head.captured(2), mode.captured(1));
    return QProcess::execute(
               "gdbus", call + QStringList{"org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig",
                                           head.captured(1), "1", config, "@a{sv} {}"}) == 0;
}

// Full screen, the pattern drawn at the screen's device pixels: one picture pixel a monitor
// pixel, whatever the scale.
class DevicePatternWindow : public QWidget {
public:
    DevicePatternWindow() : FPixels(PatternFrame(kWidth, kHeight, 7)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlags(Qt::FramelessWindowHint);
    }
    const std::vector<uint8_t>& Pixels() const { return FPixels; }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage img(FPixels.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
        img.setDevicePixelRatio(devicePixelRatio());
        QPainter(this).drawImage(0, 0, img);
    }

private:
    std::vector<uint8_t> FPixels;
};

class WaylandHiDpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (DisplaySession() != TDisplaySession::Wayland)
            GTEST_SKIP() << "needs scripts/test-env --wayland or --gnome";
        if (OnKde())
            GTEST_SKIP() << kKdeCannot;
        ASSERT_TRUE(SetScale(2)) << "the desktop did not scale its monitor";
        scaled_ = true;
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return QGuiApplication::primaryScreen()->devicePixelRatio() == 2.0; }, 20000))
            << "the screen's scale stayed " << QGuiApplication::primaryScreen()->devicePixelRatio();
        window_.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.size() == QSize(960, 540); }, 20000))
            << "the full-screen window is " << window_.width() << "x" << window_.height();
        QTest::qWait(500); // drawn at the new scale
    }
    void TearDown() override {
        window_.hide();
        if (scaled_) {
            EXPECT_TRUE(SetScale(1));
        }
    }

    // The PSNR against the pattern's pixels there of the packet of the device at
    // video_size/capture_offset that shows the pattern best.
    double CaptureAndCompare(const QRect& pixels) {
        AVFormatContext* s = nullptr;
        const std::string size =
            std::to_string(pixels.width()) + "x" + std::to_string(pixels.height());
        const std::string offset = std::to_string(pixels.x()) + "," + std::to_string(pixels.y());
        if (OpenDevice("video=0",
                       {{"video_size", size}, {"framerate", "15"}, {"capture_offset", offset}},
                       &s) != 0)
            return -1;
        const auto want = CropFrame(window_.Pixels(), kWidth, pixels.x(), pixels.y(),
                                    pixels.width(), pixels.height());
        const auto got = BestMatchingPacket(s, want, pixels.width(), pixels.height());
        CloseAppInput(&s);
        return got.empty() ? -1 : Psnr(got, want);
    }

    DevicePatternWindow window_;
    bool scaled_ = false;
};

TEST_F(WaylandHiDpiTest, ScaledMonitorRecordsItsPixels) {
    TPortalScreenCast portal(TPortalScreenCast::TTokenStore{});
    std::optional<QSize> granted;
    QObject::connect(&portal, &TPortalScreenCast::AccessGranted,
                     [&](int w, int h) { granted = QSize(w, h); });
    SetScreenAccess(&portal);
    SetScreenSourceFactory(CreatePortalScreenSource);
    std::optional<std::string> outcome;
    portal.Request([&] { outcome = std::string(); },
                   [&](const std::string& why) { outcome = why.empty() ? "refused" : why; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
    ASSERT_EQ(*outcome, "");
    ASSERT_TRUE(granted.has_value());
    // The monitor's pixels, not the screen's logical size.
    EXPECT_EQ(*granted, QSize(kWidth, kHeight));
    SetCapturePixelSize(*granted);
    const double ratio = CapturePixelRatio(QGuiApplication::primaryScreen());
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(ratio, 2.0) << "screen " << screen->geometry().width() << "x"
                          << screen->geometry().height() << " at device pixel ratio "
                          << screen->devicePixelRatio();

    // The whole screen, as a full-screen rectangle is stored: the monitor's size.
    const QRect whole = LogicalToCapture(QRect(QPoint(0, 0), window_.size()), ratio);
    EXPECT_EQ(whole, QRect(0, 0, kWidth, kHeight));
    EXPECT_GE(CaptureAndCompare(whole), 35.0);

    // A rectangle marked in logical pixels: twice as far and twice as large in the stream, and
    // the pattern there.
    const QRect marked(150, 70, 160, 120);
    const QRect pixels = LogicalToCapture(marked, ratio);
    EXPECT_EQ(pixels, QRect(300, 140, 320, 240));
    EXPECT_GE(CaptureAndCompare(pixels), 35.0);

    SetScreenSourceFactory(nullptr);
    SetScreenAccess(nullptr);
}

} // namespace
