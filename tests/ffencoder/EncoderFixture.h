// The encoder tests' fixture: a folder of the test's own, the encoder with its reports
// collected, and the output options of the recording formats.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "FFEncoder.h"
#include "FakeRecording.h"
#include "RecordingTexts.h"

inline const char* const kOutput = "-c:a aac -b:a 256k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 1000k";

struct TFormatCase {
    int format;
    const char* name;
    const char* extension;
    const char* codec;
    const char* container; // as libavformat reads it
};
inline constexpr int kHardwareFormat = 3;
inline const TFormatCase kFormats[] = {
    {0, "MP4", ".mp4", "mpeg4", "mov,mp4,m4a,3gp,3g2,mj2"},
    {1, "MP4 (H.264)", ".mp4", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
    {2, "MKV (H.264)", ".mkv", "h264", "matroska,webm"},
    // No render node in the tests' folder: libx264.
    {kHardwareFormat, "MP4 (H.264, hardware)", ".mp4", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
};

struct EncoderFixture : ::testing::Test {
    std::filesystem::path dir;
    TFFEncoder enc;
    std::vector<TTerminateInfo> ends;
    std::vector<TProgressInfo> progress;
    std::thread::id reportThread;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("kvc-enc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        enc.OnTerminate = [this](QObject*, const TTerminateInfo& t) {
            reportThread = std::this_thread::get_id();
            ends.push_back(t);
        };
        enc.OnProgress = [this](QObject*, const TProgressInfo& p) { progress.push_back(p); };
    }
    void TearDown() override {
        enc.Stop(true);
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Adds the input and the output; fails the test with LastErrMsg when either fails.
    bool Prepare(const std::string& url, const std::string& in, const std::string& out,
                 const std::string& path) {
        TInputOptions io;
        io.Options = in;
        const int task = enc.AddTask(url, io);
        EXPECT_GE(task, 0) << enc.LastErrMsg();
        if (task < 0)
            return false;
        TOutputOptions oo;
        oo.Options = out;
        const int r = enc.SetOutput(task, path, oo);
        EXPECT_GE(r, 0) << enc.LastErrMsg();
        return r >= 0;
    }
    // Runs the conversion to its end, with the event loop running.
    void RunToEnd(int timeoutS = 120) {
        ASSERT_TRUE(enc.Start(1)) << enc.LastErrMsg();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
        while ((ends.empty() || ends.back().TaskIndex != -1) &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(ends.empty());
        ASSERT_EQ(ends.back().TaskIndex, -1) << "the conversion did not end in time";
        enc.Stop(true);
    }
    void PumpFor(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};
