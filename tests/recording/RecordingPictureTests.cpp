// Whole recordings through the main window: a moving pattern on the screen with the 440 Hz sine
// source, the keys typed during a recording in its picture, and the sound beside the picture
// over thirty seconds of a fast sound clock.
#include "RecordingFixture.h"

#include "FakeWaveIn.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// A borderless window over the capture rectangle showing PatternFrame(k), k counting at 30 Hz.
class TPatternWindow : public QWidget {
public:
    TPatternWindow(int x, int y, int w, int h) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint);
        setGeometry(x, y, w, h);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            ++FNumber;
            update();
        });
        FTimer.start(33);
    }
    void paintEvent(QPaintEvent*) override {
        FPixels = PatternFrame(width(), height(), FNumber);
        const QImage img(FPixels.data(), width(), height(), width() * 4, QImage::Format_RGB32);
        QPainter(this).drawImage(0, 0, img);
        ++FPaints;
    }
    int Paints() const { return FPaints; }

private:
    int FPaints = 0;
    QTimer FTimer;
    int FNumber = 0;
    std::vector<uint8_t> FPixels;
};

TEST_F(RecordingFixture, RecordsTheRectangleWithSoundInSync) {
    TPatternWindow pattern(10, 10, 320, 240);
    pattern.show();
    // On the screen before the first frame is grabbed, however busy the machine is.
    for (int i = 0; i < 1000 && pattern.Paints() < 3; ++i)
        pumpFor(10);
    ASSERT_GE(pattern.Paints(), 3) << "the pattern window was never painted";

    EXPECT_EQ(buttons(), "1000");
    QElapsedTimer wall;
    w->btnStartClick();
    wall.start();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    EXPECT_EQ(buttons(), "0110");
    const QString path = LastRecordingFile;
    EXPECT_TRUE(path.startsWith(AppDataFolder));
    EXPECT_TRUE(path.endsWith(".mp4"));
    ASSERT_EQ(SavedRecordingsList.size(), 1u);
    EXPECT_TRUE(log().contains("3.OO.Options: -c:a aac -strict experimental -b:a 256k -ar 44100 "
                               "-c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"))
        << log().toStdString();
    EXPECT_TRUE(log().contains("\n***Can do convert.\n"));
    EXPECT_TRUE(log().contains("Input #0, gdicapture, from 'video=0:audio=-1':"));

    pumpFor(5000);
    EXPECT_TRUE(w->lblStatus->text().startsWith("Frame number: "));
    EXPECT_TRUE(w->TimeLabel->text().startsWith("Size: "));
    EXPECT_TRUE(w->TimeLabel->text().contains("           Time: 0:0:"));
    const double wallS = wall.elapsed() / 1000.0; // finishing the file is not recording time
    w->btnStopClick();
    EXPECT_FALSE(IsRecording);
    // The stop returns at once; the file is finished afterwards.
    EXPECT_EQ(w->Session->State(), TRecordingSession::TState::Finishing);
    EXPECT_EQ(buttons(), "0000");
    EXPECT_EQ(w->lblStatus->text(), "Finishing the file ...");
    waitReady();
    EXPECT_EQ(buttons(), "1000");
    EXPECT_TRUE(w->lblStatus->text().startsWith("Frame number: "));
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(TopLevelBoxes(path.toStdString())[1], "moov") << "a plain MP4, index first";
    // Lines of the device and the libraries, as "#" thread "." level ": " text.
    EXPECT_TRUE(log().contains(QRegularExpression("#\\d+\\.5: .*ready for screen capturing")))
        << log().toStdString();
    // The device opens on the window's thread during the start: its line stands before the
    // controller's lines that follow the opening.
    EXPECT_LT(log().indexOf("ready for screen capturing"), log().indexOf("\n***Can do convert."))
        << log().toStdString();

    const TMediaInfo m = ReadMedia(path.toStdString(), true);
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("wall %.2f s, file %.2f s, %d frames, first audio %.3f video %.3f\n", wallS,
                m.durationS, m.frames, m.firstAudioS, m.firstVideoS);
    EXPECT_EQ(m.videoCodec, "mpeg4");
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.audioCodec, "aac");
    EXPECT_EQ(m.sampleRate, 44100);
    EXPECT_EQ(m.channels, 2);
    // What the program reported is what the file holds; the file cannot hold more time than
    // passed (a busy machine may give it less, with frames left out by the drop rule).
    const int reported = w->lblStatus->text().mid(QStringLiteral("Frame number: ").size()).toInt();
    EXPECT_NEAR(m.frames, reported, 1) << w->lblStatus->text().toStdString();
    EXPECT_LT(m.durationS, wallS + 0.5);
    EXPECT_GE(m.durationS, m.frames / 15.0 - 0.1);
    EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
    EXPECT_GT(TonePower(m.mono, 44100, 440), 100 * TonePower(m.mono, 44100, 1000));
    // Silence gives about 1e-10; the sound servers start their sources with a varying delay, so
    // the share of tone in a short recording varies.
    EXPECT_GT(TonePower(m.mono, 44100, 440), 1e-5) << "a tone, not silence";
    ASSERT_FALSE(m.numbers.empty());
    const int first = m.numbers[0];
    ASSERT_GE(first, 0) << "the pattern's number is readable";
    // A grab may catch the window halfway through drawing its next number (more often on a busy
    // machine): the first or the last frame shows the pattern whole.
    EXPECT_GT(std::max(Psnr(m.firstFrame, PatternFrame(320, 240, first)),
                       Psnr(m.lastFrame, PatternFrame(320, 240, m.numbers.back()))),
              30.0);
    // The pattern counts at 30 Hz while the window's timer runs; on a busy machine it counts
    // slower, so ask only for a second's worth of change.
    EXPECT_GT(*std::max_element(m.numbers.begin(), m.numbers.end()), first + 30)
        << "the picture moves";

    // A second recording in the same run: no second library check, a new file, a new entry.
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    EXPECT_NE(LastRecordingFile, path);
    pumpFor(1000);
    w->btnStopClick();
    waitReady();
    EXPECT_EQ(g_libraryChecks, 1);
    EXPECT_EQ(SavedRecordingsList.size(), 2u);
    EXPECT_GT(ReadMedia(LastRecordingFile.toStdString()).frames, 10);
}

// With "Show keys" on, what is typed anywhere ends up in the recorded file: its last frame, over
// a black window, shows the box of keys near the bottom, light text on a dark box.
TEST_F(RecordingFixture, TypedKeysAreInTheRecordedPicture) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        XCloseDisplay(d);
        GTEST_SKIP() << "needs XTest";
    }
    QWidget black;
    black.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                         Qt::WindowStaysOnTopHint);
    black.setGeometry(10, 10, 320, 240);
    black.setStyleSheet("background: black");
    black.show();
    pumpFor(300);
    // The pointer away from the rectangle, so that only the keys are drawn there, and the keys
    // typed into the black window, not into another test's.
    XTestFakeMotionEvent(d, DefaultScreen(d), 700, 600, 0);
    XSetInputFocus(d, Window(black.winId()), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    RecorderOptions.RecordAudio = false;
    RecorderOptions.ShowKeys = true;
    RecorderOptions.ShowClicks = true;
    RecorderOptions.HighlightPointer = true;
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    pumpFor(500);
    // A key every 200 ms up to the stop, so that the last frames show the box however late the
    // presses reach the program.
    const KeyCode keys[] = {XKeysymToKeycode(d, XK_a), XKeysymToKeycode(d, XK_b)};
    for (int i = 0; i < 15; ++i) {
        XTestFakeKeyEvent(d, keys[i % 2], True, 0);
        XTestFakeKeyEvent(d, keys[i % 2], False, 0);
        XSync(d, False);
        pumpFor(200);
    }
    w->btnStopClick();
    waitReady();
    XCloseDisplay(d);
    EXPECT_FALSE(log().contains("Clicks and keys cannot be shown")) << log().toStdString();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString(), true);
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.lastFrame.size(), std::size_t(320 * 240 * 4));
    // Light pixels (the text) in the lower half, none in the upper half.
    int lightBelow = 0, lightAbove = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t* p = m.lastFrame.data() + (std::size_t(y) * 320 + x) * 4;
            const bool light = p[0] > 160 && p[1] > 160 && p[2] > 160;
            (y >= 120 ? lightBelow : lightAbove) += light;
        }
    EXPECT_GT(lightBelow, 30);
    EXPECT_EQ(lightAbove, 0);
}

// A sound card whose clock runs 0.5 % fast against the wall clock: without correction the sound
// would be 150 ms longer than the picture after 30 s.
TEST_F(RecordingFixture, ThirtySecondsWithAFastSoundClockStayInSync) {
    if (qEnvironmentVariableIsSet("KVC_SKIP_LONG_TESTS"))
        GTEST_SKIP() << "KVC_SKIP_LONG_TESTS";
    TFakeWaveInSystem fake;
    fake.config.rate_ratio = 1.005;
    SetWaveInSystem(&fake);
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    pumpFor(30000);
    w->btnStopClick();
    waitReady();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("30 s, sound 0.5 %% fast: picture ends %.3f s, sound ends %.3f s\n",
                m.lastVideoEndS, m.audioEndS);
    // Both end at the stop: the picture within a frame, the sound within one device buffer
    // (65536 bytes, 0.37 s) of it; uncorrected, the sound would run 0.15 s longer on top.
    EXPECT_NEAR(m.lastVideoEndS, 30.0, 0.5);
    EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.372 + 1.0 / 15);
}

} // namespace
