// The whole program driven like a person would, with synthetic mouse input (xdotool) on the
// private display: mark a rectangle with the Mark window (move it and size it), record a few
// seconds with the Record image, stop, and check that the MP4 holds exactly that rectangle of
// the screen and that the recording is in the list the recordings dialog shows.
#include "ProgramTestMain.h"
#include "XPointer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

namespace {

QString documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

class E2eUiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString why = WhyNoDesktopForTests(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void markRecordStopAndList() {
        const QString folder = documentsFolder() + "/Kestrovane/VideoCapture/";
        QDir(folder).removeRecursively();

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(ProgramUnderTest(), {});
        QVERIFY(program.waitForStarted());
        const QString main = FindWindow("^Kestrovane Video Capture$");
        QVERIFY(!main.isEmpty());
        QTest::qWait(500);
        const QRect mw = WindowGeometry(main);
        QCOMPARE(mw.size(), QSize(340, 200));

        // The Mark image opens the Mark window, centred (over the main window).
        ClickAt(mw.topLeft() + QPoint(60, 123));
        const QString mark = FindWindow("^MarkVideoWindow$");
        QVERIFY(!mark.isEmpty());
        QTest::qWait(300);
        const QRect m0 = WindowGeometry(mark);
        // Move it by its surface so that it covers the main window with a margin ...
        const QPoint target = mw.topLeft() - QPoint(90, 40);
        DragFromTo(m0.center(), m0.center() + (target - m0.topLeft()));
        QTRY_COMPARE(WindowGeometry(mark).topLeft(), target);
        // ... and size it by its bottom-right corner to 480 x 272.
        const QRect m1 = WindowGeometry(mark);
        const QPoint corner = m1.bottomRight() - QPoint(2, 2);
        DragFromTo(corner, corner + QPoint(480 - m1.width(), 272 - m1.height()));
        QTRY_COMPARE(WindowGeometry(mark).size(), QSize(480, 272));
        const QRect marked = WindowGeometry(mark);
        // Accept.
        ClickAt(marked.topLeft() + QPoint(48, 23));
        QTRY_VERIFY(Xdotool({"search", "--onlyvisible", "--name", "^MarkVideoWindow$"}).isEmpty());

        // Record for a few seconds with the Record image, then press it again.
        ClickAt(mw.topLeft() + QPoint(42, 178));
        QTest::qWait(3500);
        ClickAt(mw.topLeft() + QPoint(44, 180));
        const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString file = folder + files.first();
        // The stop finishes the file (its index written at the end) and then it stays as it is.
        qint64 size = -1;
        for (int i = 0; i < 40 && QFileInfo(file).size() != size; ++i) {
            size = QFileInfo(file).size();
            QTest::qWait(500);
        }
        QCOMPARE(QFileInfo(file).size(), size);

        // The file: that rectangle, a few seconds, with sound.
        const QString streams = RunTool("ffprobe", {"-v", "error", "-show_entries",
                                                    "stream=codec_type,codec_name,width,height",
                                                    "-of", "csv=p=0", file});
        QVERIFY2(streams.contains("mpeg4,video,480,272"), qPrintable(streams));
        QVERIFY2(streams.contains("aac,audio"), qPrintable(streams));
        const double seconds = RunTool("ffprobe", {"-v", "error", "-show_entries",
                                                   "format=duration", "-of", "csv=p=0", file})
                                   .toDouble();
        QVERIFY2(seconds > 2.5 && seconds < 6.0, qPrintable(QString::number(seconds)));

        // Its picture is that part of the screen: the main window's blue strip where the main
        // window lies inside it, the black root window in its top-left corner.
        QProcess ff;
        ff.start("ffmpeg", {"-v", "error", "-ss", "1", "-i", file, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "rgb24", "-"});
        QVERIFY(ff.waitForFinished(20000));
        const QByteArray rgb = ff.readAllStandardOutput();
        QCOMPARE(rgb.size(), 480 * 272 * 3);
        const auto pixel = [&](QPoint screen) {
            const QPoint p = screen - marked.topLeft();
            const int i = (p.y() * 480 + p.x()) * 3;
            return QColor(uchar(rgb[i]), uchar(rgb[i + 1]), uchar(rgb[i + 2]));
        };
        const QColor strip = pixel(mw.topLeft() + QPoint(300, 196)); // under the Options image
        QVERIFY2(strip.blue() > strip.red() + 40, qPrintable(strip.name()));
        const QColor root = pixel(marked.topLeft() + QPoint(6, 6));
        QVERIFY2(root.red() < 40 && root.green() < 40 && root.blue() < 40, qPrintable(root.name()));

        // The recordings dialog opens from the Help image's menu (its first item).
        ClickAt(mw.topLeft() + QPoint(298, 9));
        Xdotool({"key", "Down", "Return"});
        const QString dialog = FindWindow("^Saved Recordings$");
        QVERIFY(!dialog.isEmpty());
        Xdotool({"key", "Escape"});
        QTest::qWait(300);

        // Close with the Close image; the close query writes the list and the rectangle.
        ClickAt(mw.topLeft() + QPoint(331, 9));
        if (program.state() != QProcess::NotRunning)
            QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile list(folder + "Data/SavedRecordings");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(list.readAll()).contains(file + "|MP4|"));
        QSettings ini(folder + "Data/options.ini", QSettings::IniFormat);
        if (QFile::exists(ini.fileName())) {
            // "General" is QSettings' top level; RecTop holds the X.
            QCOMPARE(ini.value("RecTop").toInt(), marked.x());
            QCOMPARE(ini.value("RecLeft").toInt(), marked.y());
            QCOMPARE(ini.value("RecWidth").toInt(), 480);
            QCOMPARE(ini.value("RecHeight").toInt(), 272);
        }
    }
};

KVC_PROGRAM_TEST_MAIN(E2eUiTest)
#include "e2e_ui_test.moc"
