// The main window's hotkeys and notification together, as a user meets them on X11: Ctrl+Alt+R
// pressed anywhere starts a recording, Ctrl+Alt+P pauses and resumes it, Ctrl+Alt+R stops it, and
// the desktop is told that the file was saved; a hotkey another program holds is said in the log;
// Ctrl+Alt+K switches the key display; Ctrl+Alt+S saves the replay, which stops for a recording
// and resumes after it.
#include "../notify/FakeNotifications.h"
#include "../ui/UiTestSupport.h"
#include "DesktopIntegration.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"

#include "SavedRecordings.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

#include "XTestKeys.h"

namespace {

// The threads of this process that save replays, by the name the program gives them.
int ReplaySaveThreads() {
    int n = 0;
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kvc-replay-save")
            ++n;
    }
    return n;
}

} // namespace

class DesktopIntegrationTest : public QObject {
    Q_OBJECT
    Display* FDisplay = nullptr;

private Q_SLOTS:
    void initTestCase() {
        FDisplay = XOpenDisplay(nullptr);
        QVERIFY(FDisplay);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/test-env");
        SetFrameWindowFactory(FrameFormFactory());
    }
    void cleanupTestCase() {
        SetFrameWindowFactory(nullptr);
        XCloseDisplay(FDisplay);
    }

    void hotkeysRecordPauseAndStopAndTheSaveIsAnnounced() {
        TFakeNotifications service;
        QVERIFY(service.Registered());
        // Another program holds the pause key: the log says so, recording still works.
        const KeyCode p = XKeysymToKeycode(FDisplay, XK_p);
        XGrabKey(FDisplay, p, ControlMask | Mod1Mask, DefaultRootWindow(FDisplay), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(FDisplay, False);

        TProgramWindows windows;
        windows.showMain();
        TfrmRururiVevaDedizir* main = windows.main();
        ConnectDesktopIntegration(main);
        const QString log = main->mmoLog->toPlainText();
        QVERIFY2(log.contains("Hotkey Ctrl+Alt+P is taken by another program"), qPrintable(log));
        XUngrabKey(FDisplay, p, ControlMask | Mod1Mask, DefaultRootWindow(FDisplay));
        XSync(FDisplay, False);

        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_r});
        QVERIFY(QTest::qWaitFor([] { return IsRecording; }, 20000));
        QTest::qWait(1500);
        // The pause key was not grabbed, so it does nothing here.
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_p});
        QTest::qWait(300);
        QVERIFY(main->btnPause->isEnabled());
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_r});
        QVERIFY(QTest::qWaitFor([] { return !IsRecording; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !service.Calls.isEmpty(); }, 60000));
        QCOMPARE(service.Calls.first().value(3).toString(), QString("Recording saved"));
        QCOMPARE(service.Calls.first().value(4).toString(),
                 QFileInfo(LastRecordingFile).fileName());
    }

    // With the replay on from the start, Ctrl+Alt+S saves its seconds into a listed file while it
    // goes on, and the desktop is told; Record stops it for the recording, which it follows;
    // turned off, it holds nothing.
    void replayHotkeySavesAndTheReplayFollowsRecordings() {
        TFakeNotifications service;
        QVERIFY(service.Registered());
        TProgramWindows windows;
        RecorderOptions.ReplaySeconds = 15; // as read from the options file at start
        windows.showMain();
        TfrmRururiVevaDedizir* main = windows.main();
        ConnectDesktopIntegration(main);
        const auto log = [main] { return main->mmoLog->toPlainText(); };
        QVERIFY(QTest::qWaitFor([&] { return main->Replay->Running(); }, 20000));
        QVERIFY2(log().contains("The replay keeps the last 15 seconds."), qPrintable(log()));
        QVERIFY(main->SaveReplayItem->isEnabled());
        QTest::qWait(3000);

        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_s});
        QVERIFY(QTest::qWaitFor([&] { return !service.Calls.isEmpty(); }, 60000));
        QCOMPARE(service.Calls.first().value(3).toString(), QString("Replay saved"));
        const QString saved = LastRecordingFile;
        QCOMPARE(service.Calls.first().value(4).toString(), QFileInfo(saved).fileName());
        QVERIFY2(log().contains("The replay is saved: " + saved), qPrintable(log()));
        QVERIFY(!SavedRecordingsList.isEmpty());
        QCOMPARE(SavedRecordingsList.last().t_LocalFile, saved);
        const TMediaInfo m = ReadMedia(saved.toStdString());
        QVERIFY2(m.ok, m.error.c_str());
        QCOMPARE(m.width, RecorderOptions.RecWidth);
        QVERIFY(m.frames >= 15); // about three seconds at 15 fps, all the replay had
        QVERIFY(!m.keyFrameS.empty());
        QVERIFY(main->Replay->Running());

        QCOMPARE(ReplaySaveThreads(), 1);

        // Record: the replay makes way and comes back after the recording. Its saver goes with
        // it (the save above has ended).
        main->ReadyRecordImageClick();
        QVERIFY(QTest::qWaitFor([] { return IsRecording; }, 20000));
        QVERIFY(!main->Replay->Running());
        QVERIFY(!main->SaveReplayItem->isEnabled());
        QCOMPARE(ReplaySaveThreads(), 0);
        QTest::qWait(1000);
        main->ReadyRecordImageClick();
        QVERIFY(QTest::qWaitFor([&] { return main->Replay->Running(); }, 60000));
        QVERIFY2(!log().contains("The replay stopped"), qPrintable(log()));
        QCOMPARE(log().count("The replay keeps the last 15 seconds."), 2);

        // Off: it stops and holds nothing.
        RecorderOptions.ReplaySeconds = 0;
        main->ReplayOptionsChanged();
        QVERIFY(!main->Replay->Running());
        QCOMPARE(main->Replay->BytesHeld(), 0);
        QCOMPARE(ReplaySaveThreads(), 0);
    }

    // With the replay off the program has no thread for saving replays; turned on it has one,
    // turned off again none.
    void replaySaverRunsOnlyWithTheReplay() {
        TProgramWindows windows;
        RecorderOptions.ReplaySeconds = 0; // as read from the options file at start
        windows.showMain();
        TfrmRururiVevaDedizir* main = windows.main();
        QTest::qWait(500); // the start-up's own replay start has come and gone
        QVERIFY(!main->Replay->Running());
        QCOMPARE(ReplaySaveThreads(), 0);
        RecorderOptions.ReplaySeconds = 30;
        main->ReplayOptionsChanged();
        QVERIFY(QTest::qWaitFor([&] { return main->Replay->Running(); }, 20000));
        QCOMPARE(ReplaySaveThreads(), 1);
        RecorderOptions.ReplaySeconds = 0;
        main->ReplayOptionsChanged();
        QCOMPARE(ReplaySaveThreads(), 0);
    }

    // Ctrl+Alt+K switches the keys of recordings off and on again, and the log says which.
    void keyDisplayHotkeySwitchesTheKeysOffAndOn() {
        TProgramWindows windows;
        windows.showMain();
        TfrmRururiVevaDedizir* main = windows.main();
        ConnectDesktopIntegration(main);
        auto logged = [main](const char* text) {
            return main->mmoLog->toPlainText().count(QString::fromLatin1(text));
        };
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_k});
        QVERIFY(QTest::qWaitFor([&] { return logged("Keys are not shown now.") == 1; }, 10000));
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_k});
        QVERIFY(QTest::qWaitFor([&] { return logged("Keys are shown again.") == 1; }, 10000));
        QCOMPARE(logged("Keys are not shown now."), 1);
    }
};

KVC_UI_TEST_MAIN(DesktopIntegrationTest)
#include "desktop_integration_test.moc"
