// Whole recordings through the main window's controller, on the private X display and sound
// server: a moving pattern on the screen and the 440 Hz sine source are recorded and read back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <pulse/simple.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QProcess>

#include "FFEncoder.h"
#include "FakeWaveIn.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"
#include "RururiVevaDedizirFrm.h"
#include "Shell.h"
#include "SkinImage.h"
#include "TestMedia.h"
#include "UPublic.h"
#include "WaveIn.h"

namespace {

// Plays into the default output (the test server's null sink) on a thread of its own until it
// is destroyed: a 1000 Hz tone at 0.3 of full scale with a loud 5 ms click every second.
class TDesktopPlayer {
public:
    TDesktopPlayer() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        int err = 0;
        FStream = pa_simple_new(nullptr, "kvc-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                                nullptr, nullptr, &err);
        if (FStream)
            FThread = std::thread([this] { play(); });
    }
    ~TDesktopPlayer() {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        if (FStream)
            pa_simple_free(FStream);
    }
    bool ok() const { return FStream != nullptr; }

private:
    void play() {
        std::vector<std::int16_t> block(2 * 441); // 10 ms
        for (std::int64_t n = 0; !FStop.load();) {
            for (std::size_t i = 0; i < block.size() / 2; ++i, ++n) {
                // The click: 5 ms of 2 kHz at 0.95 under a raised cosine.
                const std::int64_t k = n % 44100;
                const double v = k < 220
                                     ? 0.95 * (0.5 - 0.5 * std::cos(2 * M_PI * double(k) / 220)) *
                                           std::sin(2 * M_PI * 2000.0 * double(k) / 44100)
                                     : 0.3 * std::sin(2 * M_PI * 1000.0 * double(n) / 44100);
                block[2 * i] = block[2 * i + 1] = std::int16_t(std::lround(v * 32767));
            }
            int err = 0;
            if (pa_simple_write(FStream, block.data(), block.size() * 2, &err) < 0)
                return;
        }
    }
    pa_simple* FStream = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// pactl with an argument vector; its standard output, or empty on failure.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The amplitude of a tone within 1 % of `frequency` (a source's clock correction may shift its
// pitch by that much, and not always by the same) in the sound from fromS to toS: the mean over
// quarter seconds of the strongest frequency in that band.
double toneLevel(const std::vector<float>& mono, double fromS, double toS, double frequency) {
    const std::size_t quarter = 44100 / 4;
    const auto from = std::min(mono.size(), std::size_t(std::max(fromS, 0.0) * 44100));
    const auto to = std::min(mono.size(), std::size_t(std::max(toS, 0.0) * 44100));
    double sum = 0;
    int parts = 0;
    for (std::size_t at = from; at + quarter <= to; at += quarter, ++parts) {
        const std::vector<float> part(mono.begin() + long(at), mono.begin() + long(at + quarter));
        double power = 0;
        for (double f = frequency * 0.99; f <= frequency * 1.01; f += 1.0)
            power = std::max(power, TonePower(part, 44100, f));
        sum += 2 * std::sqrt(power);
    }
    return parts ? sum / parts : 0;
}

struct TBox {
    QString text;
    QString caption;
    bool warning;
};
std::vector<TBox> g_boxes;
void recordBox(QWidget*, const QString& text, const QString& caption, bool warning) {
    g_boxes.push_back({text, caption, warning});
}

int g_libraryChecks = 0;
std::string countingCheck() {
    ++g_libraryChecks;
    return {};
}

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

void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct RecordingFixture : ::testing::Test {
    std::unique_ptr<TfrmRururiVevaDedizir> w;
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the X display and sound server of scripts/test-env";
        IsRecording = false;
        LastRecordingFile.clear();
        InitAppTitle();
        InitAppDataFolder();
        LoadOptions(); // no options file: the defaults (10,10 320x240 at 15, sound on)
        SavedRecordingsList.clear();
        g_boxes.clear();
        g_libraryChecks = 0;
        TFFEncoder::SetLibraryCheck(countingCheck);
        TfrmRururiVevaDedizir::RecordingMessageBox = recordBox;
        w = std::make_unique<TfrmRururiVevaDedizir>();
    }
    void TearDown() override {
        w.reset();
        SetShellOpenHandler(nullptr);
        TFFEncoder::SetLibraryCheck(nullptr);
        SetWaveInSystem(nullptr);
    }
    QString log() const { return w->mmoLog->toPlainText(); }
    // enabled states of btnStart, btnStop, btnPause, btnResume
    std::string buttons() const {
        std::string s;
        for (QPushButton* b : {w->btnStart, w->btnStop, w->btnPause, w->btnResume})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }
    // Records for about ms, then stops: the file is then being finished.
    QString recordThenStop(int ms) {
        w->btnStartClick();
        EXPECT_TRUE(IsRecording) << log().toStdString();
        pumpFor(ms);
        w->btnStopClick();
        return LastRecordingFile;
    }
    // Waits for the end report with task index -1 (btnStart enabled again); the limit only
    // keeps a broken build from hanging.
    void waitReady(int ms = 120000) {
        QElapsedTimer t;
        t.start();
        while (!w->btnStart->isEnabled() && t.elapsed() < ms)
            pumpFor(20);
    }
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

// A pause is left out of the file: it is shorter than the time that passed by at least the
// pause.
TEST_F(RecordingFixture, PauseResumeAndStopWhilePaused) {
    QElapsedTimer wall;
    wall.start();
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    pumpFor(1000);
    w->btnPauseClick();
    EXPECT_EQ(buttons(), "0101");
    EXPECT_EQ(w->Session->PauseFlag(), 1);
    pumpFor(1500);
    w->btnResumeClick();
    EXPECT_EQ(buttons(), "0110");
    EXPECT_EQ(w->Session->PauseFlag(), 0);
    pumpFor(1000);
    w->btnPauseClick();
    pumpFor(300);
    w->btnStopClick();
    const double wallS = wall.elapsed() / 1000.0;
    EXPECT_FALSE(IsRecording);
    waitReady();
    EXPECT_EQ(buttons(), "1000");
    EXPECT_EQ(w->Session->PauseFlag(), 1) << "the flag keeps its value until the next start";
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf(
        "paused recording: %d frames, %.2f s of %.2f s, sound ends %.2f s, picture %.2f s\n",
        m.frames, m.durationS, wallS, m.audioEndS, m.lastVideoEndS);
    EXPECT_GT(m.frames, 20);
    EXPECT_LT(m.frames, 15 * 3.0) << "nothing was grabbed during the pause";
    EXPECT_LT(m.durationS, wallS - 1.5) << "the pauses are in the file";
    EXPECT_TRUE(g_boxes.empty());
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

TEST_F(RecordingFixture, FailuresBeforeTheRecordingOnlyLog) {
    // An input that cannot be opened: a sound device that does not exist.
    RecorderOptions.AudioDeviceID = 40;
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
    EXPECT_TRUE(log().contains("\n***File open error: ")) << log().toStdString();
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_TRUE(LastRecordingFile.isEmpty());

    // A frame rate the device cannot use: the device's own line comes before the controller's.
    RecorderOptions.AudioDeviceID = 0;
    RecorderOptions.Video_Frames = "0";
    const qsizetype before = log().size();
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    const QString attempt = log().mid(before);
    const qsizetype parse = attempt.indexOf("Could not parse framerate \"0\".");
    const qsizetype failed = attempt.indexOf("\n***File open error: ");
    EXPECT_GE(parse, 0) << attempt.toStdString();
    EXPECT_GE(failed, 0) << attempt.toStdString();
    EXPECT_LT(parse, failed) << attempt.toStdString();
    RecorderOptions.Video_Frames = "15";

    // Both off: a message box, nothing else.
    RecorderOptions.RecordAudio = false;
    RecorderOptions.RecordVideo = false;
    w->btnStartClick();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text.contains("nothing to record"));
    EXPECT_EQ(g_boxes[0].caption, "Kestrovane Video Capture");
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
}

TEST_F(RecordingFixture, LibrariesThatCannotBeUsedGiveOneLogLine) {
    TFFEncoder::SetLibraryCheck([] { return std::string("libavcodec lacks \"mpeg4\""); });
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
    const QStringList lines = log().split('\n');
    ASSERT_EQ(lines.size(), 1) << log().toStdString();
    EXPECT_TRUE(lines[0].contains("libavcodec lacks \"mpeg4\""));
    EXPECT_TRUE(g_boxes.empty());
    // The next start tries again, and records.
    TFFEncoder::SetLibraryCheck(countingCheck);
    w->btnStartClick();
    EXPECT_TRUE(IsRecording);
    EXPECT_EQ(g_libraryChecks, 1);
    pumpFor(500);
    w->btnStopClick();
}

TEST_F(RecordingFixture, AFailureDuringTheRecordingWarnsOnceAndReturnsToReady) {
    TFakeWaveInSystem fake;
    fake.config.add_buffers_before_failure = 12;
    SetWaveInSystem(&fake);
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    waitReady();
    EXPECT_EQ(buttons(), "1000");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].warning);
    EXPECT_EQ(g_boxes[0].caption, "Kestrovane Video Capture");
    EXPECT_FALSE(g_boxes[0].text.isEmpty());
    EXPECT_FALSE(IsRecording) << "nothing records any more";
    EXPECT_EQ(w->ReadyRecordImage->picture(), "ReadyRecord_1");
    EXPECT_EQ(SavedRecordingsList.size(), 1u);
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_GT(m.frames, 5);
    // Closing asks nothing: no recording runs.
    bool asked = false;
    w->ConfirmCloseWhileRecording = [&] { return asked = true; };
    w->CloseImageClick();
    EXPECT_FALSE(asked);
}

// A stop gives the window back at once. Until the file is finished (rewritten into a plain MP4)
// neither Play nor the Record image opens or starts anything; then Play opens the whole file.
TEST_F(RecordingFixture, WhileTheFileIsBeingFinishedPlayIsRefused) {
    QList<QUrl> opened;
    SetShellOpenHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    const QString path = recordThenStop(3000);
    // The end reports come through this thread's event loop, which has not run since.
    ASSERT_EQ(w->Session->State(), TRecordingSession::TState::Finishing);
    EXPECT_TRUE(IsRecordingBeingFinished(path));
    w->PlayImageClick();
    EXPECT_TRUE(opened.isEmpty()) << "a half-written file was opened";
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text.contains("still being finished"));
    EXPECT_TRUE(g_boxes[0].text.contains(path));
    EXPECT_FALSE(g_boxes[0].warning);
    w->ReadyRecordImageClick();
    EXPECT_FALSE(IsRecording) << "no new recording while the last one is being finished";
    EXPECT_EQ(SavedRecordingsList.size(), 1u);
    EXPECT_TRUE(log().endsWith("The last recording is still being finished; a new one can "
                               "start when it is done."));

    waitReady();
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    w->PlayImageClick();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(TopLevelBoxes(path.toStdString())[1], "moov");
    EXPECT_GT(ReadMedia(path.toStdString()).frames, 20);
}

// Close while the file is being finished waits for it: the file is whole afterwards.
TEST_F(RecordingFixture, CloseWhileFinishingWaitsForTheFile) {
    const QString path = recordThenStop(2000);
    ASSERT_EQ(w->Session->State(), TRecordingSession::TState::Finishing);
    w->FormCloseQuery();
    EXPECT_FALSE(w->Session->EncoderRunning());
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    EXPECT_EQ(TopLevelBoxes(path.toStdString())[1], "moov");
    EXPECT_GT(ReadMedia(path.toStdString()).frames, 10);
}

// The sine source as input and the desktop's sound (a tone with a click every second played into
// the null sink) mixed into one track: both tones in it, below full scale, the clicks a second
// apart, the sound alongside the picture.
TEST_F(RecordingFixture, InputAndDesktopSoundMixed) {
    TDesktopPlayer player;
    ASSERT_TRUE(player.ok());
    RecorderOptions.RecordDesktopSound = true;
    pumpFor(500);
    recordThenStop(6000);
    waitReady();
    EXPECT_FALSE(log().contains("cannot be recorded")) << log().toStdString();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("mixed: file %.2f s, first audio %.3f video %.3f\n", m.durationS, m.firstAudioS,
                m.firstVideoS);
    EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
    // The test server's sine source hands its sound out in bursts of two seconds: what it
    // recorded after its last burst misses the file.
    EXPECT_GT(m.audioEndS, m.lastVideoEndS - 2.5);
    // Past the first second, when both sources are under way; the sine plays at 0.5, the tone at
    // 0.3 (the encoder keeps levels within a few percent).
    const double sine = toneLevel(m.mono, 1.5, m.audioEndS - m.firstAudioS - 0.5, 440);
    const double tone = toneLevel(m.mono, 1.5, m.audioEndS - m.firstAudioS - 0.5, 1000);
    std::printf("mixed: 440 Hz at %.3f, 1000 Hz at %.3f\n", sine, tone);
    // The loud clicks turn the sum down for a moment now and then.
    EXPECT_NEAR(sine, 0.5, 0.12);
    EXPECT_NEAR(tone, 0.3, 0.1);
    float peak = 0;
    for (float v : m.mono)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f) << "the clicks on the tones are limited";
    // The clicks keep their spacing of a second, within a frame.
    // (The desktop's sound settles during its first second: its server's latency figures for
    // it come right only then.) Only a click reaches 0.9: the tones add up to 0.8 at most.
    std::vector<double> onsets;
    for (double t : ClickOnsets(m.mono, 44100, 0.9f))
        if (t > 1.5)
            onsets.push_back(t);
    ASSERT_GE(onsets.size(), 3u);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 1.0, 1.0 / 15) << i;
}

// A source of its own (so that the other tests' sine stays) vanishes during the recording: the
// recording goes on with the desktop's sound, and the log says so once.
TEST_F(RecordingFixture, TheInputVanishingLeavesTheDesktopSound) {
    const QString module = pactl({"load-module", "module-sine-source", "source_name=kvc_mix_sine",
                                  "rate=44100", "frequency=440"});
    if (module.isEmpty())
        GTEST_SKIP() << "the sound server loads no modules (PipeWire)";
    // Unloaded at the end whatever happens (a second unload fails harmlessly).
    const std::shared_ptr<void> unload(nullptr, [module](void*) {
        pactl({"unload-module", module});
    });
    // Device numbers are positions in the server's list of sources.
    const QStringList lines = pactl({"list", "short", "sources"}).split('\n');
    int device = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].split('\t').value(1) == "kvc_mix_sine")
            device = i;
    ASSERT_GE(device, 0) << "the new source is listed";
    TDesktopPlayer player;
    ASSERT_TRUE(player.ok());
    RecorderOptions.RecordDesktopSound = true;
    RecorderOptions.AudioDeviceID = device + 1;
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    // The sine source hands its sound out in bursts of two seconds: the first has come.
    pumpFor(4500);
    pactl({"unload-module", module});
    pumpFor(3000);
    EXPECT_TRUE(IsRecording) << "the recording goes on";
    w->btnStopClick();
    waitReady();
    const QString text = log();
    EXPECT_EQ(text.count("The sound input stopped; the recording goes on with the desktop sound."),
              1)
        << text.toStdString();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    const double end = m.audioEndS - m.firstAudioS;
    std::printf("vanishing input: sound %.2f s, picture ends %.2f s\n", end, m.lastVideoEndS);
    for (double t = 0; t + 0.5 <= end; t += 0.5)
        std::printf("  %.1f s: 440 Hz %.3f, 1000 Hz %.3f\n", t, toneLevel(m.mono, t, t + 0.5, 440),
                    toneLevel(m.mono, t, t + 0.5, 1000));
    EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.2) << "the sound lasts to the end";
    EXPECT_GT(toneLevel(m.mono, 0.5, 4.0, 440), 0.2) << "the input before it vanished";
    EXPECT_LT(toneLevel(m.mono, end - 2.0, end - 0.3, 440), 0.02) << "gone afterwards";
    EXPECT_NEAR(toneLevel(m.mono, end - 2.0, end - 0.3, 1000), 0.3, 0.1) << "the desktop goes on";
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

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As start-up does: the capture device shows its frame window.
    SetFrameWindowFactory(FrameFormFactory());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
