// The whole program on the Wayland desktops (sway, GNOME), driven as a person would with a
// pointer: a window
// shows a known picture; the program (a native Wayland client) records with sound through the
// Record image, once with the stored rectangle and once with a rectangle marked on its overlay
// first. During a recording the screen stays usable: the frame around the rectangle (where the
// desktop has a layer shell; elsewhere there is none) lies outside it and takes no clicks, a click
// on another program's window reaches that program, and a click on the Record image (now Stop) ends
// the recording, whose file is final within a few seconds and lasts as long as the time between the
// two clicks. The file holds the rectangle's part of the picture from the middle of the recording,
// at 15 frames a second, with the tone of the test sound source; the marking overlay shows the
// screen's picture; the recordings list and the options file have what the run left.
#include "../wayland/Desktop.h"
#include "../wayland/PatternWindow.h"
#include "../wayland/ScreenReader.h"
#include "../wayland/WaylandTestSupport.h"
#include "TestMedia.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The rectangle an earlier run stored, clear of where the desktops put the program's window
// (GNOME: top left, under its bar; sway: the middle) and of the parts of the screen the tests
// look at or click.
const QRect kStoredRect(1240, 180, 320, 240);
// How long a stopped recording may take to become a final file.
constexpr int kFinishMs = 10000;
// How far the recording's length may lie beyond the time between the two clicks (the stop
// reaching a busy program late), and short of it beyond the start's own delay.
constexpr double kLengthSlackS = 2.0;

QString RecordingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           "/Kestrovane/VideoCapture/";
}

QStringList Recordings() {
    return QDir(RecordingsFolder()).entryList({"*.mp4"}, QDir::Files, QDir::Name);
}

// A file the program has finished: a plain MP4 (a recording is written in fragments and made
// plain when it ends), with no finishing copy beside it.
bool IsFinal(const QString& path) {
    const std::vector<std::string> boxes = TopLevelBoxes(path.toStdString());
    const QFileInfo fi(path);
    return std::count(boxes.begin(), boxes.end(), "moov") == 1 &&
           std::count(boxes.begin(), boxes.end(), "moof") == 0 &&
           !QFile::exists(fi.path() + "/." + fi.fileName() + ".remux");
}

QColor At(const QImage& img, QPoint p) {
    return QColor(img.pixel(p));
}

bool IsFrameColour(QColor c) {
    auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
    return (near(c.red(), 255) && near(c.green(), 0) && near(c.blue(), 0)) ||
           (near(c.red(), 0) && near(c.green(), 0) && near(c.blue(), 255));
}

std::vector<uint8_t> Crop(const QImage& img, const QRect& r) {
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    return CropFrame(std::vector<uint8_t>(rgb.constBits(), rgb.constBits() + rgb.sizeInBytes()),
                     rgb.width(), r.x(), r.y(), r.width(), r.height());
}

} // namespace

class WaylandE2eTest : public QObject {
    Q_OBJECT
    TPatternWindow FPattern;
    VirtualPointerProcess FPointer;
    // The test's own look at the screen. The desktop's screen-cast backend here sends no picture
    // to a session started while another one runs (it shares one producer between them), so the
    // program's session is always started first and this one only afterwards.
    std::unique_ptr<TScreenReader> FScreenPtr;
    TScreenReader& FScreen() { return *FScreenPtr; }
    void StopReadingTheScreen() { FScreenPtr.reset(); }
    void StartReadingTheScreen() {
        FScreenPtr = std::make_unique<TScreenReader>();
        QString why;
        QVERIFY2(FScreenPtr->Start(&why), qPrintable(why));
    }
    QProcess FProgram;
    // What the program wrote on its error output, which also goes on to the test's.
    QByteArray FProgramSaid;
    QRect FPatternRect;
    // Whether the program can draw its frame on this desktop.
    bool FFramed = false;
    QElapsedTimer FClock;

    void Move(QPoint p) {
        QCOMPARE(FPointer.Send(QString("move %1 %2").arg(p.x()).arg(p.y()).toLatin1()), "ok");
    }
    // A click at `p` as a hand does it; *upMs is when the desktop had the release (FClock), when
    // asked for.
    void Click(QPoint p, qint64* upMs = nullptr) {
        QVERIFY(FPointer.ClickAt(p, [&] {
            if (upMs)
                *upMs = FClock.elapsed();
        }));
    }
    // BGRA pixels as the marking overlay shows them outside the rectangle: dimmed.
    static std::vector<uint8_t> Dimmed(std::vector<uint8_t> px) {
        const double a = 120 / 255.0;
        const uint8_t dim[3] = {22, 14, 10}; // BGR
        for (std::size_t i = 0; i < px.size(); ++i)
            if (i % 4 != 3)
                px[i] = uint8_t(std::lround(px[i] * (1 - a) + dim[i % 4] * a));
        return px;
    }
    // The pointer where it covers nothing a test looks at (its picture is in the screen's).
    void Park() { Move(QPoint(kWidth - 8, kHeight - 8)); }

    // Shows the pattern window over the whole screen, without decorations.
    void ShowPattern() {
        FPatternRect = ShowCoveringTheScreen(FPattern, "KvcPattern", QRect(0, 0, kWidth, kHeight));
        QCOMPARE(FPatternRect, QRect(0, 0, kWidth, kHeight));
    }
    // Brings the program's window back to the front after a click on another program's window
    // raised that one over it, as a person does where clicks raise windows (GNOME): Alt+Tab.
    void BackToTheProgram(const QRect& main) {
        if (OnSway())
            return; // its main window floats above the tiled pattern
        QCOMPARE(FPointer.Send("key alt+tab"), "ok");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const DesktopWindow& w : DesktopWindows())
                             if (w.pid == FProgram.processId() && w.rect == main)
                                 return w.focused;
                         return false;
                     },
                     kWaitMs),
                 "the program's window did not come back to the front");
    }

    // Starts the program and waits for its main window; its rectangle on the screen.
    QRect StartProgram() {
        FProgram.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        FProgramSaid.clear();
        FProgram.start(ProgramToTest(), {});
        if (!FProgram.waitForStarted(kWaitMs))
            return {};
        if (!WaitForWindow(FProgram.processId(), "Kestrovane Video Capture"))
            return {};
        QTest::qWait(1000); // a person looks before clicking; the window settles meanwhile
        const auto main = WaitForWindow(FProgram.processId(), "Kestrovane Video Capture");
        return main ? main->rect : QRect();
    }
    // Closes the program as the desktop does and waits for its end; its close writes the list
    // and the options. A close key reaches only the focused window, so first a click on a spot
    // of the main window that does nothing gives it the focus, as a person would.
    void CloseProgram(const QRect& main) {
        if (!OnSway())
            Click(main.topLeft() + kInertSpot);
        QVERIFY(CloseAsTheDesktopDoes(FProgram.processId(), FPointer));
        QVERIFY2(FProgram.waitForFinished(kWaitMs), qPrintable(WhyNotEnded(FProgram.processId())));
        QCOMPARE(FProgram.exitCode(), 0);
    }

    // Waits for the recording file that `before` does not list; its path, or empty.
    static QString WaitForNewRecording(const QStringList& before) {
        QString path;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& f : Recordings())
                    if (!before.contains(f))
                        path = RecordingsFolder() + f;
                return !path.isEmpty();
            },
            2 * kWaitMs);
        return path;
    }

    // While a recording of `captured` (screen coordinates) runs: the frame lies just outside it
    // in the frame's colours, the picture inside is untouched, and clicks on the frame and on
    // another program's window reach that program.
    void CheckScreenDuringRecording(const QRect& captured) {
        Park();
        const int l = captured.left(), t = captured.top();
        const int r = l + captured.width(), b = t + captured.height();
        const int my = t + captured.height() / 2, mx = l + captured.width() / 2;
        const QList<QPoint> ring = {{l - 2, my},    {l - 1, my},   {r, my}, {r + 1, my},
                                    {mx, t - 2},    {mx, t - 1},   {mx, b}, {mx, b + 1},
                                    {l - 2, t - 2}, {r + 1, b + 1}};
        QImage seen;
        if (FFramed) {
            seen = FScreen().WaitFor([&](const QImage& img) {
                return std::all_of(ring.begin(), ring.end(),
                                   [&](QPoint p) { return IsFrameColour(At(img, p)); });
            });
            QVERIFY(!seen.isNull());
            for (const QPoint p : ring)
                QVERIFY2(IsFrameColour(At(seen, p)),
                         qPrintable(QString("no frame at (%1,%2)").arg(p.x()).arg(p.y())));
        } else {
            // No layer shell: no frame, and nothing else covers the screen.
            QTest::qWait(1000);
            seen = FScreen().Picture();
            QVERIFY(!seen.isNull());
            const QRect around =
                captured.adjusted(-2, -2, 2, 2).translated(-FPatternRect.topLeft());
            const double psnr = Psnr(Crop(seen, captured.adjusted(-2, -2, 2, 2)),
                                     CropFrame(FPattern.Pixels(), kWidth, around.x(), around.y(),
                                               around.width(), around.height()));
            QVERIFY2(psnr >= 30, qPrintable(QString("around the rectangle: PSNR %1 dB").arg(psnr)));
        }
        // Inside, right at the edges: the screen's own picture.
        const QRect inPattern = captured.translated(-FPatternRect.topLeft());
        const double psnr = Psnr(Crop(seen, captured),
                                 CropFrame(FPattern.Pixels(), kWidth, inPattern.x(), inPattern.y(),
                                           inPattern.width(), inPattern.height()));
        QVERIFY2(psnr >= 30,
                 qPrintable(QString("the rectangle on the screen: PSNR %1 dB").arg(psnr)));

        // The frame takes no clicks: they reach the window below, here the pattern.
        const int presses = FPattern.Presses();
        Click(QPoint(l - 1, my));
        QTRY_COMPARE_WITH_TIMEOUT(FPattern.Presses(), presses + 1, kWaitMs);
        QCOMPARE(FPattern.LastPress(), QPoint(l - 1, my) - FPatternRect.topLeft());
        // Another program's window anywhere else.
        const QPoint elsewhere(kWidth - 300, kHeight - 200);
        Click(elsewhere);
        QTRY_COMPARE_WITH_TIMEOUT(FPattern.Presses(), presses + 2, kWaitMs);
        QCOMPARE(FPattern.LastPress(), elsewhere - FPatternRect.topLeft());
        Park();
    }

    // Record, wait, Stop through the Record image; then the file: final within kFinishMs, as
    // long as the time between the clicks, the rectangle's part of the pattern in its middle.
    void RecordAndStop(const QRect& main, const QRect& captured, QString* recording) {
        const QPoint record = main.topLeft() + QPoint(1 + 41, 158 + 20);
        const QStringList before = Recordings();
        qint64 startMs = 0, stopMs = 0;
        // Unless marking has, the recording opens the program's screen sharing; the test looks
        // only afterwards.
        const bool reading = bool(FScreenPtr);
        Click(record, &startMs);
        const QString path = WaitForNewRecording(before);
        QVERIFY2(!path.isEmpty(), "no recording was started");
        const double startDelayS = (FClock.elapsed() - startMs) / 1000.0;
        if (!reading)
            StartReadingTheScreen();
        if (QTest::currentTestFailed())
            return;
        CheckScreenDuringRecording(captured);
        if (QTest::currentTestFailed())
            return;
        BackToTheProgram(main);
        if (QTest::currentTestFailed())
            return;
        // Some seconds more, then Stop; the pointer has left the rectangle before the middle.
        const qint64 now = FClock.elapsed();
        const qint64 until = std::max(startMs + 6000, now + (now - startMs) + 1000);
        QTest::qWait(int(std::max<qint64>(0, until - FClock.elapsed())));
        Click(record, &stopMs);
        QVERIFY2(QTest::qWaitFor([&] { return IsFinal(path); }, kFinishMs),
                 "the recording was not finished after Stop");
        qInfo("the file was final %.2f s after Stop", (FClock.elapsed() - stopMs) / 1000.0);
        *recording = path;

        const TMediaInfo media = ReadMedia(path.toStdString(), true);
        QVERIFY2(media.ok, media.error.c_str());
        QCOMPARE(media.width, captured.width());
        QCOMPARE(media.height, captured.height());
        const double gapS = (stopMs - startMs) / 1000.0;
        const double seconds = media.lastVideoEndS - media.firstVideoS;
        qInfo("%.2f s of picture, %.2f s between the clicks, the file seen %.2f s after Record",
              seconds, gapS, startDelayS);
        QVERIFY2(seconds <= gapS + kLengthSlackS && seconds >= gapS - startDelayS - kLengthSlackS,
                 qPrintable(QString("%1 s of picture for %2 s between the clicks (start seen after "
                                    "%3 s)")
                                .arg(seconds)
                                .arg(gapS)
                                .arg(startDelayS)));
        // At most a frame per slot; a busy machine may leave slots out (the drop rule), so
        // only ask for most of them.
        QVERIFY2(media.frames <= seconds * 15 + 2 && media.frames >= seconds * 15 / 2,
                 qPrintable(QString("%1 frames in %2 s").arg(media.frames).arg(seconds)));
        // The rectangle's part of the pattern, from the middle of the recording.
        const QRect inPattern = captured.translated(-FPatternRect.topLeft());
        QVERIFY(!media.middleFrame.empty());
        const double psnr = Psnr(media.middleFrame,
                                 CropFrame(FPattern.Pixels(), kWidth, inPattern.x(), inPattern.y(),
                                           inPattern.width(), inPattern.height()));
        QVERIFY2(psnr >= 30, qPrintable(QString("middle frame: PSNR %1 dB").arg(psnr)));
        // The sound: the test source's 440 Hz tone.
        QCOMPARE(media.sampleRate, 44100);
        QCOMPARE(media.channels, 2);
        QVERIFY(media.mono.size() > 44100);
        QVERIFY(TonePower(media.mono, 44100, 440) > 10 * TonePower(media.mono, 44100, 1000));
    }

private Q_SLOTS:
    void initTestCase() {
        if (OnKde())
            QSKIP(kKdeCannot);
        // Whatever a test before this one left for the share dialog, its dialogs are shared.
        if (ShareDialog::Exists())
            QVERIFY(ShareDialog::Answer("share"));
        FClock.start();
        connect(&FProgram, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray said = FProgram.readAllStandardError();
            FProgramSaid += said;
            std::fwrite(said.constData(), 1, std::size_t(said.size()), stderr);
        });
        FPattern.setWindowTitle("KvcPattern");
        // No decorations of its own (GNOME leaves them to the client), so that the window's
        // rectangle is its picture's.
        FPattern.setWindowFlags(Qt::FramelessWindowHint);
        ShowPattern();
        if (QTest::currentTestFailed())
            return;
        FFramed = DesktopHasLayerShell();
        qInfo("the desktop offers %s layer shell", FFramed ? "a" : "no");
        QVERIFY(FPointer.Start(KVC_VPOINTER));
        // What an earlier run left: only the rectangle (the desktop's permission is not kept).
        QVERIFY(QDir().mkpath(RecordingsFolder() + "Data"));
        QSettings options(RecordingsFolder() + "Data/options.ini", QSettings::IniFormat);
        options.setValue("RecTop", kStoredRect.x());
        options.setValue("RecLeft", kStoredRect.y());
        options.setValue("RecWidth", kStoredRect.width());
        options.setValue("RecHeight", kStoredRect.height());
    }
    void cleanup() {
        StopReadingTheScreen();
        if (FProgram.state() != QProcess::NotRunning) {
            FProgram.kill();
            FProgram.waitForFinished(5000);
        }
    }

    // Record at once, with the rectangle an earlier run stored.
    void recordsTheStoredRectangleAndStopsOnTheClick() {
        const QRect main = StartProgram();
        QCOMPARE(main.size(), QSize(340, 200));
        QVERIFY(!main.intersects(kStoredRect.adjusted(-2, -2, 2, 2)));
        QString path;
        RecordAndStop(main, kStoredRect, &path);
        if (QTest::currentTestFailed())
            return;
        CloseProgram(main);
        QVERIFY(IsFinal(path));
    }

    // Mark a rectangle on the overlay first, then record it.
    void marksRecordsAndStopsAsAPersonWould() {
        const QRect main = StartProgram();
        QCOMPARE(main.size(), QSize(340, 200));

        // Marking opens the program's screen sharing; the test looks only afterwards.
        StopReadingTheScreen();
        Click(main.topLeft() + QPoint(25 + 70, 115 + 8));
        const auto overlayWindow = WaitForWindow(FProgram.processId(), "MarkVideoOverlay");
        QVERIFY2(overlayWindow, "the marking overlay did not appear");
        QCOMPARE(overlayWindow->rect, QRect(0, 0, kWidth, kHeight));
        StartReadingTheScreen();
        if (QTest::currentTestFailed())
            return;
        // The overlay shows the screen: the stored rectangle as it is, the rest dimmed. Parts
        // clear of its labels, buttons and handles are compared.
        Park();
        const QRect inside = kStoredRect.adjusted(10, 130, -10, -10);
        const QRect outside(1300, 700, 400, 250);
        const std::vector<uint8_t> dimmed =
            Dimmed(CropFrame(FPattern.Pixels(), kWidth, outside.x(), outside.y(), outside.width(),
                             outside.height()));
        const std::vector<uint8_t> plain = CropFrame(FPattern.Pixels(), kWidth, inside.x(),
                                                     inside.y(), inside.width(), inside.height());
        const QImage overlay = FScreen().WaitFor([&](const QImage& img) {
            return Psnr(Crop(img, inside), plain) >= 30 && Psnr(Crop(img, outside), dimmed) >= 30;
        });
        QVERIFY(!overlay.isNull());
        QVERIFY2(Psnr(Crop(overlay, inside), plain) >= 30,
                 qPrintable(QString("inside the rectangle: PSNR %1 dB")
                                .arg(Psnr(Crop(overlay, inside), plain))));
        QVERIFY2(Psnr(Crop(overlay, outside), dimmed) >= 30,
                 qPrintable(QString("outside the rectangle: PSNR %1 dB")
                                .arg(Psnr(Crop(overlay, outside), dimmed))));
        // It is the screen's picture from when marking began, not the desktop drawing what lies
        // below through a translucent window: the window below turning black changes nothing.
        // (Hiding and showing it again would raise it over the overlay where showing raises.)
        // A machine short of CPU may not deliver the screen's first picture in time; the
        // program then says so and shows the desktop live through the overlay instead.
        FPattern.SetBlank(true);
        QTest::qWait(1000);
        const QImage later = FScreen().Picture();
        FPattern.SetBlank(false);
        if (FProgramSaid.contains("Marking: no picture of the screen came")) {
            qWarning("the overlay opened without the screen's picture; checked that it shows the "
                     "desktop through itself instead");
            const std::vector<uint8_t> black(std::size_t(outside.width()) * outside.height() * 4);
            QVERIFY2(Psnr(Crop(later, outside), Dimmed(black)) >= 30,
                     qPrintable(QString("see-through overlay outside the rectangle: PSNR %1 dB")
                                    .arg(Psnr(Crop(later, outside), Dimmed(black)))));
        } else {
            QVERIFY2(Psnr(Crop(later, inside), plain) >= 30 &&
                         Psnr(Crop(later, outside), dimmed) >= 30,
                     qPrintable(QString("the overlay shows what lies below it now, not the "
                                        "picture it was opened on: PSNR %1 dB inside, %2 outside")
                                    .arg(Psnr(Crop(later, inside), plain))
                                    .arg(Psnr(Crop(later, outside), dimmed))));
        }

        // Press, draw, release, Accept; drawn from outside the stored rectangle, clear of the
        // main window.
        const QRect marked(400, 300, 320, 240);
        Move(marked.topLeft());
        QTest::qWait(150);
        QCOMPARE(FPointer.Send("down"), "ok");
        for (const QPoint& p : {QPoint(500, 380), QPoint(650, 480), QPoint(720, 540)}) {
            Move(p);
            QTest::qWait(100);
        }
        QCOMPARE(FPointer.Send("up"), "ok");
        QTest::qWait(300);
        // Accept sits below the rectangle's right end.
        Click(QPoint(marked.right() + 1 - (2 * 75 + 8) + 37, marked.bottom() + 1 + 8 + 12));
        QVERIFY(WaitForWindowGone(FProgram.processId(), "MarkVideoOverlay"));
        QVERIFY(!main.intersects(marked.adjusted(-2, -2, 2, 2)));

        QString path;
        RecordAndStop(main, marked, &path);
        if (QTest::currentTestFailed())
            return;
        CloseProgram(main);

        QFile list(RecordingsFolder() + "Data/SavedRecordings");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(list.readAll()).contains(path));
        QSettings options(RecordingsFolder() + "Data/options.ini", QSettings::IniFormat);
        QCOMPARE(options.value("RecTop").toInt(), marked.x());
        QCOMPARE(options.value("RecLeft").toInt(), marked.y());
        QCOMPARE(options.value("RecWidth").toInt(), marked.width());
        QCOMPARE(options.value("RecHeight").toInt(), marked.height());
        // The desktop's permission is kept, so that the next run asks nothing.
        QVERIFY(!options.value("ScreenShareToken").toString().isEmpty());
    }
};

KVC_WAYLAND_TEST_MAIN(QApplication, WaylandE2eTest)
#include "wayland_e2e_test.moc"
