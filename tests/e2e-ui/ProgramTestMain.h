// The main() of the tests that drive the built program: its path comes first on the command
// line, Qt Test's own options after it.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdio>

// The program under test, as given on the command line.
inline QString& ProgramUnderTest() {
    static QString program;
    return program;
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
