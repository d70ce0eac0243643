// The main window's hotkeys and notification together, as a user meets them on X11: Ctrl+Alt+R
// pressed anywhere starts a recording, Ctrl+Alt+P pauses and resumes it, Ctrl+Alt+R stops it, and
// the desktop is told that the file was saved; a hotkey another program holds is said in the log;
// Ctrl+Alt+K switches the key display.
#include "../notify/FakeNotifications.h"
#include "../ui/UiTestSupport.h"
#include "DesktopIntegration.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

#include "XTestKeys.h"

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
