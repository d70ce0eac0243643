// On the Wayland desktops of scripts/test-env: the marking overlay offers "Record a window" only
// where the session can pick one, and otherwise says why in its place. The answer comes from the
// desktop's real screen-cast portal: sway's backend shares whole monitors only, so there the
// choice is missing and the overlay says that the desktop offers no single windows. Where the
// portal shares windows (GNOME, whose share dialog the test environment answers with the first
// window listed: the test's own plain window is the only one shown), pressing the choice picks
// the window, a recording has its size and colour, and closing the window ends the next
// recording with a warning and a file that plays.
#include "PortalScreenSource.h"
#include "PortalWindowPicker.h"
#include "SkinImage.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRasterWindow>

namespace {

bool onWaylandDesktop() {
    return qgetenv("XDG_SESSION_TYPE") == "wayland" &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A window of one colour.
class TPlainWindow : public QRasterWindow {
public:
    QColor Colour{0x20, 0xc0, 0x40};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Colour);
    }
};

QString run(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What the test environment's answerer of GNOME's share dialog says next ("share", "cancel");
// false where there is none.
bool answerShareDialog(const QByteArray& answer) {
    const QString folder = qEnvironmentVariable("KVC_TEST_SHARE_DIALOG");
    QFile f(folder + "/answer");
    return !folder.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(answer + '\n') > 0;
}

// The recording's file once its end is written.
QString finishedRecording(TfrmRururiVevaDedizir* main) {
    if (!QTest::qWaitFor([&] { return main->Session->State() == TRecordingSession::TState::Ready; },
                         30000))
        return {};
    return LastRecordingFile;
}

} // namespace

class WindowChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void overlayOffersWhatThePortalOffers() {
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [] { return QString(); };
        tokens.Save = [](const QString&) {};
        TPortalWindowPicker picker(std::move(tokens));
        QTRY_VERIFY_WITH_TIMEOUT(picker.Probed(), 20000);
        const bool portalHasWindows = picker.SourceTypes() & TPortalWindowPicker::kSourceWindow;
        QVERIFY2(picker.SourceTypes() & TPortalWindowPicker::kSourceMonitor,
                 qPrintable(picker.Unavailable()));
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
            QVERIFY(!portalHasWindows); // Debian 12's wlroots backend: monitors only
        SetWindowPicker(&picker);

        if (qgetenv("XDG_CURRENT_DESKTOP") == "KDE")
            QSKIP("KDE's share dialog is not answered in the test environment");

        TProgramWindows w;
        SetDisplaySession(TDisplaySession::Wayland);
        // The plain window is the only one the desktop can list: the main window stays hidden
        // and the Mark command is given to it directly.
        TPlainWindow plain;
        plain.resize(402, 298);
        plain.setTitle("kvc-window-target");
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        w.main()->ButtMarkWindowClick();
        QTRY_VERIFY(MarkVideoOverlay && MarkVideoOverlay->isVisible());

        const QString why = picker.Unavailable();
        QCOMPARE(MarkVideoOverlay->ButtPickWindow->isVisible(), why.isEmpty());
        QCOMPARE(MarkVideoOverlay->NoWindowText->isVisible(), !why.isEmpty());
        if (!portalHasWindows) {
            QVERIFY(!why.isEmpty());
            const QString said = MarkVideoOverlay->NoWindowText->text();
            QVERIFY2(said.contains("Record a window") && said.contains(why), qPrintable(said));
            QVERIFY2(said.contains("whole screens only"), qPrintable(said));
            // Where it is said, it can be read: on the screen, clear of the two buttons.
            const QRect text = MarkVideoOverlay->NoWindowText->geometry();
            QVERIFY(MarkVideoOverlay->rect().contains(text));
            QVERIFY(!text.intersects(MarkVideoOverlay->ButtAccept->geometry()));
            QVERIFY(!text.intersects(MarkVideoOverlay->Buttcancel->geometry()));
        }
        if (!portalHasWindows) {
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
            QTRY_VERIFY(!MarkVideoOverlay->isVisible());
            SetWindowPicker(nullptr);
            return;
        }

        // Cancelled in the desktop's dialog: the rectangle stays, and the info line says why.
        const bool canCancel = answerShareDialog("cancel");
        if (qgetenv("XDG_CURRENT_DESKTOP") == "GNOME")
            QVERIFY2(canCancel, "no answerer of the share dialog");
        if (canCancel) {
            QTest::mouseClick(MarkVideoOverlay->ButtPickWindow, Qt::LeftButton);
            QTRY_VERIFY(!MarkVideoOverlay->isVisible());
            // The rectangle as it was, then the reason.
            const QString rect = QString("%1,%2,%3,%4")
                                     .arg(RecorderOptions.RecTop)
                                     .arg(RecorderOptions.RecLeft)
                                     .arg(RecorderOptions.RecWidth)
                                     .arg(RecorderOptions.RecHeight);
            QTRY_VERIFY_WITH_TIMEOUT(w.main()->Infotext->text().startsWith(rect + " ("), 30000);
            QVERIFY2(w.main()->Infotext->text().contains("cancelled"),
                     qPrintable(w.main()->Infotext->text()));
            QVERIFY(!RecorderOptions.CaptureWindow);
            QCOMPARE(PickedWindowId, std::uint64_t(0));
            QVERIFY(answerShareDialog("share"));
            w.main()->ButtMarkWindowClick();
            QTRY_VERIFY(MarkVideoOverlay->isVisible());
        }

        // The choice: the overlay closes, the desktop's dialog is answered, the window is picked.
        QTest::mouseClick(MarkVideoOverlay->ButtPickWindow, Qt::LeftButton);
        QTRY_VERIFY(!MarkVideoOverlay->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(PickedWindowId == kPortalWindowId, 30000);
        QVERIFY(RecorderOptions.CaptureWindow);
        // The window as the desktop shows it: the plain window with the frame that the desktop
        // or Qt draws around it.
        const QSize inner = plain.size() * plain.devicePixelRatio();
        const QStringList said = w.main()->Infotext->text().split(' ');
        QVERIFY2(said.size() == 4 && said[0] == "Window," && said[2] == "x",
                 qPrintable(w.main()->Infotext->text()));
        const QSize size(said[1].toInt(), said[3].toInt());
        QVERIFY2(size.width() >= inner.width() && size.width() <= inner.width() + 100 &&
                     size.height() >= inner.height() && size.height() <= inner.height() + 100,
                 qPrintable(w.main()->Infotext->text()));

        // A recording has the window's size and colour. What the session says is shown when a
        // check fails.
        connect(w.main()->Session, &TRecordingSession::LogLine, this,
                [](const QString& line) { qInfo().noquote() << "log:" << line; });
        connect(w.main()->Session, &TRecordingSession::LibraryLog, this,
                [](int, int level, const QString& line) {
                    if (level <= 24) // errors and warnings
                        qInfo().noquote() << "library:" << line.trimmed();
                });
        // The program reads the screen through the portal on a Wayland session.
        SetScreenSourceFactory(CreatePortalScreenSource);
        RecorderOptions.RecordAudio = false;
        w.main()->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(w.main()->Session->State() == TRecordingSession::TState::Recording,
                                 20000);
        for (int i = 0; i < 20; ++i) { // a little damage, so that pictures keep coming
            QTest::qWait(100);
            plain.update();
        }
        w.main()->btnStopClick();
        const QString file = finishedRecording(w.main());
        QVERIFY(!file.isEmpty());
        QCOMPARE(run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                 "stream=width,height", "-of", "csv=p=0", file}),
                 QString("%1,%2").arg(size.width()).arg(size.height()));
        QProcess ff;
        ff.start("ffmpeg", {"-v", "error", "-sseof", "-0.5", "-i", file, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "rgb24", "-"});
        QVERIFY(ff.waitForFinished(30000));
        const QByteArray rgb = ff.readAllStandardOutput();
        QCOMPARE(rgb.size(), size.width() * size.height() * 3);
        const int mid = ((size.height() / 2) * size.width() + size.width() / 2) * 3;
        const QColor got{uchar(rgb[mid]), uchar(rgb[mid + 1]), uchar(rgb[mid + 2])};
        QVERIFY2(std::abs(got.green() - plain.Colour.green()) < 30 &&
                     std::abs(got.red() - plain.Colour.red()) < 30,
                 qPrintable(got.name()));

        // The window closes during the next recording: it ends by itself with a warning box,
        // and its file plays.
        static QString warning;
        warning.clear();
        TfrmRururiVevaDedizir::RecordingMessageBox = [](QWidget*, const QString& text,
                                                        const QString&, bool isWarning) {
            if (isWarning)
                warning = text;
        };
        w.main()->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(w.main()->Session->State() == TRecordingSession::TState::Recording,
                                 20000);
        for (int i = 0; i < 15; ++i) {
            QTest::qWait(100);
            plain.update();
        }
        plain.close();
        const QString lost = finishedRecording(w.main());
        QVERIFY(!lost.isEmpty() && lost != file);
        QVERIFY2(warning.contains("no longer shared"), qPrintable(warning));
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v",
                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", lost});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt() > 5,
                 qPrintable(QString::fromUtf8(probe.readAllStandardError())));
        SetScreenSourceFactory(nullptr);
        SetWindowPicker(nullptr);
    }
};

int main(int argc, char** argv) {
    if (!onWaylandDesktop()) {
        std::puts("SKIP: needs the Wayland desktop; run under scripts/test-env --wayland");
        return kSkipReturnCode;
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    WindowChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_choice_test.moc"
