// What the tests of the recording session and of the recording control share: the fake screen
// and wave-in sources in place of the platform's, the options' defaults, and a wait that runs the
// event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "FakeScreenSource.h"
#include "FakeWaveIn.h"
#include "ScreenSource.h"
#include "UPublic.h"
#include "WaveIn.h"

// Runs the event loop until done() holds; the limit only keeps a broken build from hanging.
template <typename F> bool pumpUntil(F done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct SessionFixture : ::testing::Test {
    TFakeWaveInSystem wave;
    void SetUp() override {
        InitAppTitle();
        InitAppDataFolder();
        LoadOptions(); // the defaults: 10,10 320x240 at 15, sound on
        SavedRecordingsList.clear();
        LastRecordingFile.clear();
        IsRecording = false;
        ResetFakeScreenConfig();
        SetScreenSourceFactory(CreateFakeScreenSource);
        SetWaveInSystem(&wave);
    }
    void TearDown() override {
        SetScreenSourceFactory(nullptr);
        SetWaveInSystem(nullptr);
    }
};
