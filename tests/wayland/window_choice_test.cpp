// On the Wayland desktops of scripts/test-env: the marking overlay offers "Record a window" only
// where the session can pick one, and otherwise says why in its place. The answer comes from the
// desktop's real screen-cast portal: sway's backend shares whole monitors only, so there the
// choice is missing and the overlay says that the desktop offers no single windows. Where the
// portal shares windows (GNOME, whose share dialog the test environment answers with the first
// window listed: the test's own plain window is the only one shown), pressing the choice picks
// the window (a cancelled dialog leaves the rectangle and says why), a recording has its size
// and colour, and closing the window ends the next recording with a warning and a file that
// plays. On KDE, whose dialog cannot be answered here, the window's permission is kept the way
// the desktop keeps one, and Record with the stored choice records the window at once. The
// program's presses go through the desktop's pointer as a person's hand makes them (the Mark
// image, the overlay's "Record a window", Record, Stop) where the desktop has a pointer for tests;
// KDE has none, so there they are given to the main window directly.
#include "KdePermission.h"
#include "PortalScreenSource.h"
#include "PortalWindowPicker.h"
#include "SkinImage.h"
#include "UiTestSupport.h"
#include "WaylandTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QUuid>

namespace {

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

QString g_windowToken; // the window's permission, as the program keeps it

// kwin's id of the shown window with this caption, asked with a kwin script that calls back.
class TKwinProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kvc.WindowProbe")
public:
    QMap<QString, QString> Ids; // caption -> id
public Q_SLOTS:
    Q_SCRIPTABLE void window(const QString& caption, const QString& id) { Ids[caption] = id; }
};

QString KwinWindowId(const QString& caption) {
    TKwinProbe probe;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService("org.kvc.WindowProbe") ||
        !bus.registerObject("/", &probe, QDBusConnection::ExportScriptableSlots))
        return {};
    QTemporaryDir dir;
    QFile script(dir.filePath("probe.js"));
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("var list = workspace.clientList();\n"
                 "for (var i = 0; i < list.length; ++i)\n"
                 "    callDBus('org.kvc.WindowProbe', '/', 'org.kvc.WindowProbe', 'window',\n"
                 "             String(list[i].caption), String(list[i].internalId));\n");
    script.close();
    // The window may reach kwin's list a little after it is shown: asked a few times.
    for (int attempt = 0; attempt < 5 && !probe.Ids.contains(caption); ++attempt) {
        const QString plugin =
            QString("kvcprobe%1_%2").arg(QCoreApplication::applicationPid()).arg(attempt);
        QDBusMessage load = QDBusMessage::createMethodCall("org.kde.KWin", "/Scripting",
                                                           "org.kde.kwin.Scripting", "loadScript");
        load << script.fileName() << plugin;
        bus.call(load, QDBus::Block, 10000);
        bus.call(QDBusMessage::createMethodCall("org.kde.KWin", "/Scripting",
                                                "org.kde.kwin.Scripting", "start"),
                 QDBus::Block, 10000);
        (void)QTest::qWaitFor([&] { return probe.Ids.contains(caption); }, 3000);
        QDBusMessage unload = QDBusMessage::createMethodCall(
            "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript");
        unload << plugin;
        bus.call(unload, QDBus::Block, 10000);
    }
    bus.unregisterObject("/");
    bus.unregisterService("org.kvc.WindowProbe");
    return probe.Ids.value(caption);
}

// A permission for that window as KDE's portal backend keeps one. Its token, or empty.
QString SeedKdeWindowPermission(const QString& id) {
    return StoreKdeCastPermission(QStringList(), QStringList{id});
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
    // Places on the main window, from its top-left corner: the Mark image and the Record/Stop
    // image.
    static constexpr QPoint kMarkSpot{25 + 70, 115 + 8};
    static constexpr QPoint kRecordSpot{1 + 41, 158 + 20};

    VirtualPointerProcess FPointer;
    bool FByPointer = false; // whether the presses go through the desktop's pointer
    QRect FMain;             // the main window on the screen, where they do

    // Each press is false when the pointer could not make it.
    bool PressMark(TfrmRururiVevaDedizir* main) {
        if (FByPointer)
            return FPointer.ClickAt(FMain.topLeft() + kMarkSpot);
        main->ButtMarkWindowClick();
        return true;
    }
    // Record, and Stop (the same image).
    bool PressRecord(TfrmRururiVevaDedizir* main, bool start) {
        if (FByPointer)
            return FPointer.ClickAt(FMain.topLeft() + kRecordSpot);
        if (start)
            main->btnStartClick();
        else
            main->btnStopClick();
        return true;
    }
    // The overlay's "Record a window", where the desktop shows the overlay.
    bool PressPickWindow() {
        const auto overlay = WaitForWindow(QCoreApplication::applicationPid(), "MarkVideoOverlay");
        const QPushButton* button = MarkVideoOverlay->ButtPickWindow;
        return overlay &&
               FPointer.ClickAt(overlay->rect.topLeft() +
                                button->mapTo(MarkVideoOverlay, button->rect().center()));
    }

private Q_SLOTS:
    // The share dialog's answer goes back to the plain "share" the other tests expect, also
    // after a failure here.
    void cleanup() {
        if (ShareDialog::Exists())
            QVERIFY(ShareDialog::Answer("share"));
    }

    void overlayOffersWhatThePortalOffers() {
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [] { return g_windowToken; };
        tokens.Save = [](const QString& token) { g_windowToken = token; };
        TPortalWindowPicker picker(std::move(tokens));
        QTRY_VERIFY_WITH_TIMEOUT(picker.Probed(), 20000);
        const bool portalHasWindows = picker.SourceTypes() & TPortalWindowPicker::kSourceWindow;
        QVERIFY2(picker.SourceTypes() & TPortalWindowPicker::kSourceMonitor,
                 qPrintable(picker.Unavailable()));
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
            QVERIFY(!portalHasWindows); // Debian 12's wlroots backend: monitors only
        SetWindowPicker(&picker);

        TProgramWindows w;
        SetDisplaySession(TDisplaySession::Wayland);
        // With a pointer for tests the main window is shown and pressed with it; on KDE it stays
        // hidden and is given its commands directly.
        FByPointer = !OnKde();
        if (FByPointer) {
            QVERIFY(FPointer.Start(KVC_VPOINTER));
            w.showMain();
            QVERIFY2(WaitForWindow(QCoreApplication::applicationPid(), "Kestrovane Video Capture"),
                     "the main window did not appear");
            QTest::qWait(1000); // where the desktop leaves it
            const auto shown =
                WaitForWindow(QCoreApplication::applicationPid(), "Kestrovane Video Capture");
            QVERIFY(shown);
            FMain = shown->rect;
        }
        TPlainWindow plain;
        plain.resize(402, 298);
        plain.setTitle("kvc-window-target");
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        if (OnGnome()) {
            // The main window is pressed where it is: the plain one must not cover it.
            const auto shown = WaitForWindow(QCoreApplication::applicationPid(), plain.title());
            QVERIFY2(shown, "the plain window did not appear");
            QVERIFY2(!shown->rect.intersects(FMain), "the plain window covers the main window");
        }
        QVERIFY(PressMark(w.main()));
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
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
            QTRY_VERIFY(!MarkVideoOverlay->isVisible());
            SetWindowPicker(nullptr);
            return;
        }

        QSize size; // the window as the desktop shows it, once known
        const QSize inner = plain.size() * plain.devicePixelRatio();
        const auto plausible = [&](QSize s) {
            // The plain window with the frame that the desktop or Qt draws around it.
            return s.width() >= inner.width() && s.width() <= inner.width() + 100 &&
                   s.height() >= inner.height() && s.height() <= inner.height() + 100;
        };
        if (qgetenv("XDG_CURRENT_DESKTOP") == "KDE") {
            // KDE's dialog cannot be answered here, but its backend honours a permission kept
            // the way it keeps one: the window is named by kwin's id for it. With the choice
            // stored and no window picked in this run, Record asks the portal with that
            // permission and records at once.
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
            QTRY_VERIFY(!MarkVideoOverlay->isVisible());
            const QString id = KwinWindowId("kvc-window-target");
            QVERIFY2(!id.isEmpty(), "kwin did not say which id the window has");
            g_windowToken = SeedKdeWindowPermission(id);
            QVERIFY(!g_windowToken.isEmpty());
            RecorderOptions.CaptureWindow = true;
            PickedWindowId = 0;
        } else {
            // Cancelled in the desktop's dialog: the rectangle stays, and the info line says why.
            const bool canCancel = ShareDialog::Exists() && ShareDialog::Answer("cancel");
            if (OnGnome())
                QVERIFY2(canCancel, "no answerer of the share dialog");
            if (canCancel) {
                QVERIFY2(PressPickWindow(), "the overlay's choice could not be pressed");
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
                // The main window is listed too: the plain one is the one shared.
                QVERIFY(ShareDialog::Answer("share", plain.title()));
                QVERIFY(PressMark(w.main()));
                QTRY_VERIFY(MarkVideoOverlay->isVisible());
            }

            // The choice: the overlay closes, the desktop's dialog is answered, the window is
            // picked.
            QVERIFY2(PressPickWindow(), "the overlay's choice could not be pressed");
            QTRY_VERIFY(!MarkVideoOverlay->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(PickedWindowId == kPortalWindowId, 30000);
            QVERIFY(RecorderOptions.CaptureWindow);
            const QStringList said = w.main()->Infotext->text().split(' ');
            QVERIFY2(said.size() == 4 && said[0] == "Window," && said[2] == "x",
                     qPrintable(w.main()->Infotext->text()));
            size = QSize(said[1].toInt(), said[3].toInt());
            QVERIFY2(plausible(size), qPrintable(w.main()->Infotext->text()));
        }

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
        QVERIFY(PressRecord(w.main(), true));
        QTRY_VERIFY_WITH_TIMEOUT(w.main()->Session->State() == TRecordingSession::TState::Recording,
                                 30000);
        for (int i = 0; i < 20; ++i) { // a little damage, so that pictures keep coming
            QTest::qWait(100);
            plain.update();
        }
        QVERIFY(PressRecord(w.main(), false));
        const QString file = finishedRecording(w.main());
        QVERIFY(!file.isEmpty());
        const QStringList dims =
            run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", file})
                .split(',');
        QCOMPARE(dims.size(), 2);
        const QSize recorded(dims[0].toInt(), dims[1].toInt());
        if (size.isEmpty())
            size = recorded;
        QCOMPARE(recorded, size);
        QVERIFY(plausible(size));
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
        QVERIFY(PressRecord(w.main(), true));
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

KVC_WAYLAND_TEST_MAIN(QApplication, WindowChoiceTest)
#include "window_choice_test.moc"
