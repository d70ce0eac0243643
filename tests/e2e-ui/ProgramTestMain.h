// The main() of the tests that drive the built program: its path comes first on the command
// line, Qt Test's own options after it.
#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdio>

// The program under test, as given on the command line.
inline QString& ProgramUnderTest() {
    static QString program;
    return program;
}

// Why the program cannot be driven here (no display or sound server, a tool missing), or empty.
inline QString WhyNoDesktopForTests() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return "needs DISPLAY and PULSE_SERVER; run under scripts/test-env";
    for (const char* tool : {"xdotool", "ffprobe", "ffmpeg"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QString("needs %1 (scripts/install-deps)").arg(tool);
    return {};
}

#define KVC_PROGRAM_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv) {                                                              \
        QCoreApplication app(argc, argv);                                                          \
        if (argc < 2) {                                                                            \
            std::fprintf(stderr, "usage: %s <program> [Qt Test options]\n", argv[0]);              \
            return 2;                                                                              \
        }                                                                                          \
        ProgramUnderTest() = QString::fromLocal8Bit(argv[1]);                                      \
        QStringList args = app.arguments();                                                        \
        args.removeAt(1);                                                                          \
        TestClass test;                                                                            \
        return QTest::qExec(&test, args);                                                          \
    }
