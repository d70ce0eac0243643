// Stepping libx264 to a faster preset when it does not keep up: the decision from the measured
// pace (a fake clock, no timing), the option text, and a recording that steps halfway: every
// picture in the file, in order, decodable, with one log line naming the preset taken.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "EncodeSettings.h"
#include "FFEncoder.h"
#include "PresetStep.h"
#include "TestMedia.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;

namespace {

// Feeds pictures at `fps` for five seconds of output, each keeping the encoder busy `busyMs`;
// returns the steps taken, in order.
std::vector<std::string> run(TPresetStep& step, double fps, double busyMs) {
    std::vector<std::string> taken;
    for (int k = 0; k < 5 * fps; ++k) {
        const std::string s =
            step.Took(static_cast<int64_t>(k * 1e6 / fps), static_cast<int64_t>(busyMs * 1000));
        if (!s.empty())
            taken.push_back(s);
    }
    return taken;
}

TEST(PresetStep, StaysWhenItKeepsUpAndStepsOnceByTheShortfall) {
    struct TCase {
        const char* name;
        const char* preset;
        std::vector<std::string> steps;
        double fps, busyMs;
        const char* expected; // "" for none
    };
    const std::vector<TCase> cases = {
        {"keeps up", "veryfast", {"superfast", "ultrafast"}, 30, 30, ""},
        {"a little short: the next preset",
         "veryfast",
         {"superfast", "ultrafast"},
         30,
         40,
         "superfast"},
        {"far short: the preset that is expected to do",
         "veryfast",
         {"superfast", "ultrafast"},
         30,
         70,
         "ultrafast"},
        {"hopeless: the fastest there is",
         "veryfast",
         {"superfast", "ultrafast"},
         60,
         200,
         "ultrafast"},
        {"only steps that are faster", "veryfast", {"veryfast", "faster"}, 30, 70, ""},
        {"an unknown own preset never steps", "placebo", {"superfast"}, 30, 200, ""},
        {"no steps given", "veryfast", {}, 30, 200, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPresetStep step(c.preset, c.steps, c.fps);
        const std::vector<std::string> taken = run(step, c.fps, c.busyMs);
        if (*c.expected) {
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0], c.expected);
            EXPECT_NEAR(step.Capacity(), 1000 / c.busyMs, 0.01);
        } else {
            EXPECT_TRUE(taken.empty());
        }
        EXPECT_TRUE(step.Decided());
    }
}

TEST(PresetStep, MeasuresOnlyAfterTheLookAheadFilledAndNeedsPicturesToGoBy) {
    // Slow pictures before the first second (the encoder's look-ahead filling) do not count.
    TPresetStep early("veryfast", {"superfast", "ultrafast"}, 30);
    for (int k = 0; k < 30; ++k)
        EXPECT_TRUE(early.Took(k * 33333, 500000).empty());
    for (int k = 30; k < 150; ++k)
        EXPECT_TRUE(early.Took(k * 33333, 10000).empty());
    EXPECT_TRUE(early.Decided());

    // A still screen: one picture in the measured span decides nothing, and the step is never
    // taken later.
    TPresetStep still("veryfast", {"superfast"}, 30);
    EXPECT_TRUE(still.Took(2000000, 900000).empty());
    EXPECT_TRUE(still.Took(4500000, 900000).empty());
    EXPECT_TRUE(still.Decided());
    EXPECT_TRUE(still.Took(9000000, 900000).empty());
}

TEST(PresetStep, TheOptionTextNamesKnownPresets) {
    struct TCase {
        const char* text;
        std::vector<std::string> steps; // empty: rejected
    };
    const TCase cases[] = {
        {"-preset_steps superfast,ultrafast", {"superfast", "ultrafast"}},
        {"-preset_steps ultrafast", {"ultrafast"}},
        {"-preset_steps superfast,", {}},
        {"-preset_steps turbo", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TOutputSettings s;
        std::string err;
        const bool ok = ParseOutputSettings("x.mp4", c.text, s, err);
        EXPECT_EQ(ok, !c.steps.empty()) << err;
        if (ok)
            EXPECT_EQ(s.presetSteps, c.steps);
        else
            EXPECT_NE(err.find("preset steps"), std::string::npos) << err;
    }
}

// A clock that runs `gStepUs` on with every reading: each picture keeps the encoder busy that
// long, whatever the machine does.
int64_t gNowUs = 0;
int64_t gStepUs = 0;
int64_t fakeClock() {
    return gNowUs += gStepUs;
}

std::mutex gLogMutex;
std::vector<std::string> gLog;
void logLine(void*, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(text);
}

TEST(PresetStep, ARecordingThatStepsKeepsEveryPictureInOrder) {
    struct TCase {
        const char* name;
        const char* container;
        int64_t busyUs;
        const char* preset; // in the log line; "" for none
    };
    const TCase cases[] = {
        {"keeps up", ".mp4", 20000, ""},
        {"steps to superfast (MP4)", ".mp4", 80000, "superfast"},
        {"steps to ultrafast (MP4)", ".mp4", 150000, "ultrafast"},
        {"steps to ultrafast (Matroska)", ".mkv", 150000, "ultrafast"},
    };
    const fs::path dir =
        fs::temp_directory_path() / ("kvc-presetstep-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder reads the clock before and after each picture; 15 pictures a second.
        gStepUs = c.busyUs;
        SetVideoEncoderClock(fakeClock);
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
        av_log_set_callback(logLine);
        const std::string path = (dir / (std::string("rec") + c.container)).string();
        std::vector<TTerminateInfo> ends;
        {
            TFFEncoder enc;
            enc.OnTerminate = [&](QObject*, const TTerminateInfo& t) { ends.push_back(t); };
            TInputOptions in;
            in.Options = "-f kvc_fake -s 320x240 -r 15 -duration 8";
            ASSERT_GE(enc.AddTask("video+audio", in), 0) << enc.LastErrMsg();
            TOutputOptions out;
            out.Options = "-c:a aac -b:a 128k -ar 44100 -c:v libx264 -preset veryfast -pix_fmt "
                          "yuv420p -g 150 -s 320x240 -b:v 1000k -maxrate 2000k -bufsize 2000k "
                          "-preset_steps superfast,ultrafast";
            ASSERT_GE(enc.SetOutput(0, path, out), 0) << enc.LastErrMsg();
            ASSERT_TRUE(enc.Start(1)) << enc.LastErrMsg();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while ((ends.empty() || ends.back().TaskIndex != -1) &&
                   std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            enc.Stop(true);
        }
        av_log_set_callback(av_log_default_callback);
        SetVideoEncoderClock(nullptr);
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
        std::vector<std::string> said;
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            for (const std::string& l : gLog)
                if (l.find("faster preset") != std::string::npos)
                    said.push_back(l);
        }
        if (*c.preset) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(std::string("\"") + c.preset + "\""), std::string::npos)
                << said[0];
        } else {
            EXPECT_TRUE(said.empty());
        }
        const TMediaInfo m = ReadMedia(path, true);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.videoCodec, "h264");
        ASSERT_EQ(m.frames, 120);
        for (std::size_t i = 0; i < m.numbers.size(); ++i)
            ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "picture " << i;
        for (std::size_t i = 1; i < m.frameS.size(); ++i)
            ASSERT_GT(m.frameS[i], m.frameS[i - 1]) << "picture " << i;
    }
    fs::remove_all(dir);
}

} // namespace
