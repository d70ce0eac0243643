// The whole program on the headless Wayland desktops (sway, GNOME), driven as a person would with
// a virtual pointer: a window shows a known picture; the program (a native Wayland client) marks a
// rectangle on its overlay, records about five seconds with sound through the Record image and
// stops; the MP4 holds that part of the picture, at 15 frames a second, with the tone of the
// test sound source, and the recordings list and the options file have what the run left.
#include "../wayland/PatternWindow.h"
#include "../wayland/WaylandTestSupport.h"
#include "TestMedia.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Closes the program's main window as the desktop's user does: sway's kill, GNOME's Alt+F4 on
// the focused window.
void CloseAsTheDesktopDoes(qint64 pid, VirtualPointerProcess& pointer) {
    if (OnSway())
        QProcess::execute("swaymsg", {QString("[pid=%1] kill").arg(pid)});
    else
        QCOMPARE(pointer.Send("key alt+f4"), "ok");
}

} // namespace

class WaylandE2eTest : public QObject {
    Q_OBJECT
    TPatternWindow FPattern;
    VirtualPointerProcess FPointer;
    QProcess FProgram;

    void Click(QPoint p) { QVERIFY(FPointer.ClickAt(p)); }

private Q_SLOTS:
    void initTestCase() {
        if (OnKde())
            QSKIP(kKdeCannot);
        FPattern.setWindowTitle("KvcPattern");
        // No decorations of its own (GNOME leaves them to the client), so that the window's
        // rectangle is its picture's.
        FPattern.setWindowFlags(Qt::FramelessWindowHint);
        FPattern.show();
        QVERIFY(QTest::qWaitForWindowExposed(&FPattern, kWaitMs));
        QVERIFY(FPointer.Start(KVC_VPOINTER));
    }
    void cleanupTestCase() {
        if (FProgram.state() != QProcess::NotRunning) {
            FProgram.kill();
            FProgram.waitForFinished(5000);
        }
    }

    void marksRecordsAndStopsAsAPersonWould() {
        FProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        FProgram.start(KVC_PROGRAM, {});
        QVERIFY(FProgram.waitForStarted(kWaitMs));
        QVERIFY2(WaitForWindow(FProgram.processId(), "Kestrovane Video Capture"),
                 "the main window did not appear");
        QTest::qWait(1000); // a person looks before clicking; the window settles meanwhile
        const auto mainView = WaitForWindow(FProgram.processId(), "Kestrovane Video Capture");
        QVERIFY(mainView);
        const QRect main = mainView->rect;
        QCOMPARE(main.size(), QSize(340, 200));

        // Mark a rectangle on the overlay: press, draw, release, Accept.
        Click(main.topLeft() + QPoint(25 + 70, 115 + 8));
        const auto overlay = WaitForWindow(FProgram.processId(), "MarkVideoOverlay");
        QVERIFY2(overlay, "the marking overlay did not appear");
        QCOMPARE(overlay->rect, QRect(0, 0, kWidth, kHeight));
        // Drawn from outside the stored rectangle (10,10 320x240), clear of the main window.
        const QRect marked(400, 300, 320, 240);
        QCOMPARE(FPointer.Send("move 400 300"), "ok");
        QTest::qWait(150);
        QCOMPARE(FPointer.Send("down"), "ok");
        for (const QPoint& p : {QPoint(500, 380), QPoint(650, 480), QPoint(720, 540)}) {
            QCOMPARE(FPointer.Send(QString("move %1 %2").arg(p.x()).arg(p.y()).toLatin1()), "ok");
            QTest::qWait(100);
        }
        QCOMPARE(FPointer.Send("up"), "ok");
        QTest::qWait(300);
        // Accept sits below the rectangle's right end.
        Click(QPoint(marked.right() + 1 - (2 * 75 + 8) + 37, marked.bottom() + 1 + 8 + 12));
        QVERIFY(WaitForWindowGone(FProgram.processId(), "MarkVideoOverlay"));

        // Record about five seconds; the pointer rests on the Record image, outside the
        // rectangle.
        const QPoint record = main.topLeft() + QPoint(1 + 41, 158 + 20);
        Click(record);
        QTest::qWait(5500);
        Click(record);

        // Close the program as the desktop does; its close writes the list and the options.
        CloseAsTheDesktopDoes(FProgram.processId(), FPointer);
        QVERIFY(FProgram.waitForFinished(kWaitMs));
        QCOMPARE(FProgram.exitCode(), 0);

        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               "/Kestrovane/VideoCapture/";
        const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString path = folder + files.first();

        QFile list(folder + "Data/SavedRecordings");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(list.readAll()).contains(path));
        QSettings options(folder + "Data/options.ini", QSettings::IniFormat);
        QCOMPARE(options.value("RecTop").toInt(), marked.x());
        QCOMPARE(options.value("RecLeft").toInt(), marked.y());
        QCOMPARE(options.value("RecWidth").toInt(), marked.width());
        QCOMPARE(options.value("RecHeight").toInt(), marked.height());
        // The desktop's permission is kept, so that the next run asks nothing.
        QVERIFY(!options.value("ScreenShareToken").toString().isEmpty());

        const TMediaInfo media = ReadMedia(path.toStdString(), true);
        QVERIFY2(media.ok, media.error.c_str());
        QCOMPARE(media.width, marked.width());
        QCOMPARE(media.height, marked.height());
        const double seconds = media.lastVideoEndS - media.firstVideoS;
        QVERIFY2(seconds > 2.0, qPrintable(QString("only %1 s of picture").arg(seconds)));
        // At most a frame per slot; a busy machine may leave slots out (the drop rule), so
        // only ask for most of them.
        QVERIFY2(media.frames <= seconds * 15 + 2 && media.frames >= seconds * 15 / 2,
                 qPrintable(QString("%1 frames in %2 s").arg(media.frames).arg(seconds)));
        // The marked part of the picture, where the pattern window shows it.
        const auto patternView = WaitForWindow(QCoreApplication::applicationPid(), "KvcPattern");
        QVERIFY(patternView);
        const QRect pattern = patternView->rect;
        QVERIFY(pattern.contains(marked));
        const QRect inPattern = marked.translated(-pattern.topLeft());
        // The last frame: on a busy machine the desktop may hand over its first picture before
        // it has drawn the pattern window.
        const double psnr =
            Psnr(media.lastFrame, CropFrame(FPattern.Pixels(), kWidth, inPattern.x(), inPattern.y(),
                                            inPattern.width(), inPattern.height()));
        QVERIFY2(psnr >= 30, qPrintable(QString("PSNR %1 dB").arg(psnr)));
        // The sound: the test source's 440 Hz tone.
        QCOMPARE(media.sampleRate, 44100);
        QCOMPARE(media.channels, 2);
        QVERIFY(media.mono.size() > 44100);
        QVERIFY(TonePower(media.mono, 44100, 440) > 10 * TonePower(media.mono, 44100, 1000));
    }
};

KVC_WAYLAND_TEST_MAIN(QApplication, WaylandE2eTest)
#include "wayland_e2e_test.moc"
