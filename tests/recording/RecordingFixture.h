// What the tests of whole recordings through the main window share: the window made as start-up
// makes it, with its message boxes and the libraries' check counted instead of shown, on the
// private X display and sound server of scripts/test-env.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include "FFEncoder.h"
#include "RururiVevaDedizirFrm.h"
#include "Shell.h"
#include "TestMedia.h"
#include "UPublic.h"
#include "WaveIn.h"

struct TBox {
    QString text;
    QString caption;
    bool warning;
};
inline std::vector<TBox> g_boxes;
inline void recordBox(QWidget*, const QString& text, const QString& caption, bool warning) {
    g_boxes.push_back({text, caption, warning});
}

inline int g_libraryChecks = 0;
inline std::string countingCheck() {
    ++g_libraryChecks;
    return {};
}

inline void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct RecordingFixture : ::testing::Test {
    std::unique_ptr<TfrmRururiVevaDedizir> w;
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the X display and sound server of scripts/test-env";
        IsRecording = false;
        LastRecordingFile.clear();
        InitAppTitle();
        InitAppDataFolder();
        LoadOptions(); // no options file: the defaults (10,10 320x240 at 15, sound on)
        SavedRecordingsList.clear();
        g_boxes.clear();
        g_libraryChecks = 0;
        TFFEncoder::SetLibraryCheck(countingCheck);
        TfrmRururiVevaDedizir::RecordingMessageBox = recordBox;
        w = std::make_unique<TfrmRururiVevaDedizir>();
    }
    void TearDown() override {
        w.reset();
        SetShellOpenHandler(nullptr);
        TFFEncoder::SetLibraryCheck(nullptr);
        SetWaveInSystem(nullptr);
    }
    QString log() const { return w->mmoLog->toPlainText(); }
    // enabled states of btnStart, btnStop, btnPause, btnResume
    std::string buttons() const {
        std::string s;
        for (QPushButton* b : {w->btnStart, w->btnStop, w->btnPause, w->btnResume})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }
    // Records for about ms, then stops: the file is then being finished.
    QString recordThenStop(int ms) {
        w->btnStartClick();
        EXPECT_TRUE(IsRecording) << log().toStdString();
        pumpFor(ms);
        w->btnStopClick();
        return LastRecordingFile;
    }
    // Waits for the end report with task index -1 (btnStart enabled again); the limit only
    // keeps a broken build from hanging.
    void waitReady(int ms = 120000) {
        QElapsedTimer t;
        t.start();
        while (!w->btnStart->isEnabled() && t.elapsed() < ms)
            pumpFor(20);
    }
};
