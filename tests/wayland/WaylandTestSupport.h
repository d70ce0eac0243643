// Shared pieces of the tests on the Wayland desktop of scripts/test-env --wayland: a main() that
// skips outside it, and the virtual pointer (kvc_vpointer) driven line by line.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <cstdio>

// ctest reports this exit code as a skipped test.
constexpr int kSkipReturnCode = 77;

// Generous: the bounds must hold on a loaded two-core machine.
constexpr int kWaitMs = 20000;

inline bool OnTestWaylandDesktop() {
    return qgetenv("XDG_SESSION_TYPE") == "wayland" &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

#define KVC_WAYLAND_TEST_MAIN(AppClass, TestClass)                                                 \
    int main(int argc, char** argv) {                                                              \
        if (!OnTestWaylandDesktop()) {                                                             \
            std::puts("SKIP: needs the Wayland desktop; run under scripts/test-env --wayland");    \
            return kSkipReturnCode;                                                                \
        }                                                                                          \
        qputenv("QT_QPA_PLATFORM", "wayland");                                                     \
        AppClass app(argc, argv);                                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// kvc_vpointer as a child process. Every wait runs the event loop and ends at kWaitMs.
class VirtualPointerProcess {
public:
    VirtualPointerProcess() { proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~VirtualPointerProcess() { Stop(); }
    VirtualPointerProcess(const VirtualPointerProcess&) = delete;
    VirtualPointerProcess& operator=(const VirtualPointerProcess&) = delete;

    // Starts the tool and waits for its "ready".
    bool Start(const QString& program) {
        proc_.start(program, QStringList{});
        return NextLine() == "ready";
    }

    // Sends one command and returns the tool's answer ("ok", "error ...", or "" when none came).
    QByteArray Send(const QByteArray& command) {
        proc_.write(command + '\n');
        return NextLine();
    }

    // Ends the tool with "quit" and waits for it; true when it ended by itself with status 0.
    bool Quit() {
        if (proc_.state() == QProcess::NotRunning)
            return false;
        proc_.write("quit\n");
        proc_.closeWriteChannel();
        if (!QTest::qWaitFor([this] { return proc_.state() == QProcess::NotRunning; }, kWaitMs))
            return false;
        return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
    }

    void Stop() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.kill();
        proc_.waitForFinished(1000);
    }

private:
    QByteArray NextLine() {
        const bool any = QTest::qWaitFor(
            [this] { return proc_.canReadLine() || proc_.state() == QProcess::NotRunning; },
            kWaitMs);
        if (!any || !proc_.canReadLine())
            return {};
        return proc_.readLine().trimmed();
    }

    QProcess proc_;
};
