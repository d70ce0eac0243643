// Global hotkeys on the private X display: a grabbed key pressed anywhere (through XTest) reaches
// the program once per press; a key another program holds, or text that is no key, is reported
// and the other keys still work; released keys are quiet again.
#include "GlobalHotkeys.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "XTestKeys.h"

#include <cstdio>

class HotkeysTest : public QObject {
    Q_OBJECT
    Display* FDisplay = nullptr;

private Q_SLOTS:
    void initTestCase() {
        FDisplay = XOpenDisplay(nullptr);
        QVERIFY2(FDisplay, "no X display: run under scripts/test-env");
    }
    void cleanupTestCase() {
        if (FDisplay)
            XCloseDisplay(FDisplay);
    }

    void parsesKeys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("keysym");
        QTest::addColumn<uint>("mods");
        QTest::newRow("ctrl alt r") << "Ctrl+Alt+R" << true << "R" << uint(ControlMask | Mod1Mask);
        QTest::newRow("spaces, case")
            << " control + shift + F9 " << true << "F9" << uint(ControlMask | ShiftMask);
        QTest::newRow("super") << "Super+Print" << true << "Print" << uint(Mod4Mask);
        QTest::newRow("two keys") << "Ctrl+R+P" << false << "" << 0u;
        QTest::newRow("no key") << "Ctrl+Alt" << false << "" << 0u;
        QTest::newRow("unknown key") << "Ctrl+Bogus" << false << "" << 0u;
        QTest::newRow("empty") << "" << false << "" << 0u;
    }
    void parsesKeys() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, keysym);
        QFETCH(uint, mods);
        QString name;
        unsigned m = 0;
        QCOMPARE(TGlobalHotkeys::ParseKey(text, &name, &m), ok);
        if (ok) {
            QCOMPARE(name, keysym);
            QCOMPARE(m, mods);
        }
    }

    void grabbedKeysReachTheProgramAndTakenOnesAreReported() {
        // Another program holds Ctrl+Alt+T.
        const KeyCode t = XKeysymToKeycode(FDisplay, XK_t);
        XGrabKey(FDisplay, t, ControlMask | Mod1Mask, DefaultRootWindow(FDisplay), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(FDisplay, False);

        TGlobalHotkeys hotkeys;
        QSignalSpy activated(&hotkeys, &TGlobalHotkeys::Activated);
        const QStringList problems = hotkeys.Grab({"Ctrl+Alt+R", "Ctrl+Alt+T", "Ctrl+Alt+P", "?"});
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems[0].contains("Ctrl+Alt+T") && problems[0].contains("taken"),
                 qPrintable(problems[0]));
        QVERIFY2(problems[1].contains("not a key"), qPrintable(problems[1]));

        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_p});
        QVERIFY(activated.wait(20000));
        QCOMPARE(activated.takeFirst().value(0).toInt(), 2);
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_r});
        QVERIFY(activated.wait(20000));
        QCOMPARE(activated.takeFirst().value(0).toInt(), 0);
        // A plain R, without the modifiers, is nobody's hotkey.
        PressKeys(FDisplay, {XK_r});
        QTest::qWait(300);
        QCOMPARE(activated.count(), 0);

        hotkeys.Release();
        PressKeys(FDisplay, {XK_Control_L, XK_Alt_L, XK_r});
        QTest::qWait(300);
        QCOMPARE(activated.count(), 0);
        XUngrabKey(FDisplay, t, ControlMask | Mod1Mask, DefaultRootWindow(FDisplay));
        XSync(FDisplay, False);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display; run under scripts/test-env");
        return 77;
    }
    QCoreApplication app(argc, argv);
    HotkeysTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "hotkeys_test.moc"
