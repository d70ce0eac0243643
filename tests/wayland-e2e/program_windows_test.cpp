// The program on each Wayland desktop of scripts/test-env (sway, GNOME, KDE), where nothing but
// Wayland is there to show it: it starts as a native client and shows its main window at its
// size.
#include "../wayland/WaylandTestSupport.h"

#include <QCoreApplication>

class WaylandProgramWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsItsMainWindowNatively() {
        QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY"),
                 "an X server would let Qt fall back to it");
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KVC_PROGRAM, {});
        QVERIFY(program.waitForStarted(kWaitMs));
        const auto main = WaitForWindow(program.processId(), "Kestrovane Video Capture");
        QVERIFY2(main, "the main window did not appear");
        QCOMPARE(main->rect.size(), QSize(340, 200));
        program.kill();
        program.waitForFinished(kWaitMs);
    }
};

KVC_WAYLAND_TEST_MAIN(QCoreApplication, WaylandProgramWindowsTest)
#include "program_windows_test.moc"
