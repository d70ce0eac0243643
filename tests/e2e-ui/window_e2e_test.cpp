// Recording one window, driven like a person would with synthetic mouse input (xdotool) on the
// private display: open the Mark window, press "Record a window", click a plain window of a
// known colour and size, record while the window moves, and check that the file has the
// window's size and shows the window all the time. Then a recording whose window is closed
// half-way ends by itself with a warning, and its file plays.
#include "ProgramTestMain.h"
#include "XPointer.h"
#include <QColor>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A file that no longer grows: the recording's end has been written.
void waitUntilFinished(const QString& file) {
    qint64 size = -1;
    for (int i = 0; i < 40 && QFileInfo(file).size() != size; ++i) {
        size = QFileInfo(file).size();
        QTest::qWait(500);
    }
}

// One picture of the file, `at` seconds from its start (negative: from its end), as RGB.
QByteArray frameAt(const QString& file, double at) {
    QProcess ff;
    QStringList args{"-v", "error"};
    args << (at < 0 ? "-sseof" : "-ss") << QString::number(at);
    args << QStringList{"-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
    ff.start("ffmpeg", args);
    ff.waitForFinished(20000);
    return ff.readAllStandardOutput();
}

// A plain top-level window filled by the X server with one colour.
struct TPlainWindow {
    Display* display = nullptr;
    Window window = 0;

    bool Open(QRect where, unsigned long rgb) {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), where.x(), where.y(),
                                     unsigned(where.width()), unsigned(where.height()), 0, 0, rgb);
        XStoreName(display, window, "kvc-window-target");
        XMapRaised(display, window);
        XSync(display, False);
        return true;
    }
    void Move(QPoint to) {
        XMoveWindow(display, window, to.x(), to.y());
        XSync(display, False);
    }
    void Destroy() {
        if (window)
            XDestroyWindow(display, window);
        window = 0;
        XSync(display, False);
    }
    ~TPlainWindow() {
        if (display) {
            Destroy();
            XCloseDisplay(display);
        }
    }
};

bool isColour(const QByteArray& rgb, int width, QPoint p, QColor want) {
    const int i = (p.y() * width + p.x()) * 3;
    if (i + 2 >= rgb.size())
        return false;
    const QColor got{uchar(rgb[i]), uchar(rgb[i + 1]), uchar(rgb[i + 2])};
    return std::abs(got.red() - want.red()) < 24 && std::abs(got.green() - want.green()) < 24 &&
           std::abs(got.blue() - want.blue()) < 24;
}

} // namespace

class WindowE2eTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString why = WhyNoDesktopForTests(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void pickRecordFollowAndLoseTheWindow() {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               "/Kestrovane/VideoCapture/";
        QDir(folder).removeRecursively();
        // An options file, so that the choice is written at the close.
        QVERIFY(QDir().mkpath(folder + "Data"));
        QFile ini(folder + "Data/options.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nRecTop=10\nRecLeft=10\nRecWidth=320\nRecHeight=240\n");
        ini.close();

        // The window to record, to the right of where the program's windows open.
        const QColor green(0x20, 0xc0, 0x40);
        TPlainWindow target;
        QVERIFY(target.Open(QRect(1300, 200, 322, 182), 0x20c040));

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(ProgramUnderTest(), {});
        QVERIFY(program.waitForStarted());
        const QStringList mains = FindWindows("^Kestrovane Video Capture$");
        QVERIFY(!mains.isEmpty());
        const QString main = mains.first();
        QTest::qWait(500);
        const QRect mw = WindowGeometry(main);

        // Mark image, then "Record a window" in the Mark window; Escape gives the pointer back
        // (the Mark image opens the Mark window again), and this time a click on the window
        // picks it.
        QRect mark;
        for (const bool escape : {true, false}) {
            ClickAt(mw.topLeft() + QPoint(60, 123));
            const QStringList marks = FindWindows("^MarkVideoWindow$");
            QVERIFY(!marks.isEmpty());
            QTest::qWait(300);
            mark = WindowGeometry(marks.first());
            ClickAt(mark.topLeft() + QPoint(11 + 60, 73 + 12));
            QTRY_VERIFY_WITH_TIMEOUT(
                Xdotool({"search", "--onlyvisible", "--name", "^MarkVideoWindow$"}).isEmpty(),
                20000);
            if (escape)
                Xdotool({"key", "Escape"});
            else
                ClickAt(QPoint(1300 + 100, 200 + 90));
            QTest::qWait(300);
        }

        // Record; the window moves half-way through; stop.
        ClickAt(mw.topLeft() + QPoint(42, 178));
        QTest::qWait(1500);
        target.Move(QPoint(1250, 700));
        QTest::qWait(2000);
        ClickAt(mw.topLeft() + QPoint(44, 180));
        QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 1);
        const QString file = folder + files.first();
        waitUntilFinished(file);

        // The window's size (an odd width and all), the window's colour everywhere, before and
        // after the move.
        const QString streams =
            RunTool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", file});
        QCOMPARE(streams, QString("322,182"));
        for (double at : {0.5, -0.3}) {
            const QByteArray rgb = frameAt(file, at);
            QCOMPARE(rgb.size(), 322 * 182 * 3);
            for (QPoint p :
                 {QPoint(3, 3), QPoint(318, 3), QPoint(161, 91), QPoint(3, 178), QPoint(318, 178)})
                QVERIFY2(isColour(rgb, 322, p, green),
                         qPrintable(QString("at %1 s, pixel %2,%3").arg(at).arg(p.x()).arg(p.y())));
        }

        // The next recording takes the same window at once; closing the window ends it with a
        // warning box, and what was recorded plays.
        ClickAt(mw.topLeft() + QPoint(42, 178));
        QTest::qWait(2500);
        target.Destroy();
        // The end comes through the encoder, which may take a while on a busy machine.
        const QStringList boxes = FindWindows("^Kestrovane Video Capture$", 2, 30);
        QCOMPARE(boxes.size(), 2);
        Xdotool({"key", "Return"});
        files = QDir(folder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        const QString lost = folder + files.last();
        waitUntilFinished(lost);
        QProcess probe;
        probe.start("ffprobe",
                    {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                     "stream=width,height,nb_read_frames", "-of", "csv=p=0", lost});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(probe.readAllStandardError()), QString());
        const QStringList values =
            QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(',');
        QCOMPARE(values.size(), 3);
        QCOMPARE(values[0] + "," + values[1], QString("322,182"));
        QVERIFY2(values[2].toInt() >= 10, qPrintable(values[2]));

        // Close with the Close image; the choice is kept in the options file.
        QTRY_COMPARE_WITH_TIMEOUT(FindWindows("^Kestrovane Video Capture$").size(), 1, 20000);
        ClickAt(mw.topLeft() + QPoint(331, 9));
        if (program.state() != QProcess::NotRunning)
            QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
        QSettings stored(folder + "Data/options.ini", QSettings::IniFormat);
        QCOMPARE(stored.value("CaptureTarget").toString(), QString("Window"));
        QCOMPARE(stored.value("RecWidth").toInt(), 320); // the rectangle is kept as it was
    }
};

KVC_PROGRAM_TEST_MAIN(WindowE2eTest)
#include "window_e2e_test.moc"
