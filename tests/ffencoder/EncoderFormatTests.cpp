// The recording formats: each writes its codec and container with the output options a recording
// builds for it, and the hardware format falls back to libx264.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "EncoderFixture.h"
#include "FFEncoder.h"
#include "RecordingTexts.h"
#include "TestMedia.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- the recording formats, with the output options a recording builds for them

TEST_F(EncoderFixture, EachFormatWritesItsCodecAndContainerWithKeyFramesTenSecondsApart) {
    SetRenderNodeFolder(Path("no-dri")); // the hardware format as on a machine without GPU
    for (const TFormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        enc.ClearTasks();
        ends.clear();
        const std::string path = Path(std::string("rec") + f.extension);
        ASSERT_TRUE(Prepare("video+audio", "-f kvc_fake -s 320x240 -r 15 -duration 25",
                            RecordingOutput(f.format), path));
        RunToEnd();
        ASSERT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
        const TMediaInfo m = ReadMedia(path, true);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.formatName, f.container);
        EXPECT_EQ(m.videoCodec, f.codec);
        EXPECT_EQ(m.audioCodec, "aac");
        EXPECT_EQ(m.frames, 375);
        for (std::size_t i = 0; i < m.numbers.size(); ++i)
            ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "frame " << i;
        EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
        // 0, 10 and 20 s.
        ASSERT_EQ(m.keyFrameS.size(), 3u);
        EXPECT_NEAR(m.keyFrameS[1] - m.keyFrameS[0], 10.0, 1.0 / 15);
        EXPECT_NEAR(m.keyFrameS[2] - m.keyFrameS[1], 10.0, 1.0 / 15);
        if (std::string(f.extension) == ".mp4") {
            const std::vector<std::string> boxes = TopLevelBoxes(path);
            EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end())
                << "the finished file is not fragmented";
        }
    }
    SetRenderNodeFolder("/dev/dri");
}

struct TLogCapture {
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static void callback(void*, int level, const char* fmt, va_list args) {
        if (level > AV_LOG_WARNING)
            return;
        char text[1024];
        std::vsnprintf(text, sizeof text, fmt, args);
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
    TLogCapture() {
        lines.clear();
        av_log_set_callback(callback);
    }
    ~TLogCapture() { av_log_set_callback(av_log_default_callback); }
    static std::vector<std::string> Matching(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
};
std::mutex TLogCapture::mutex;
std::vector<std::string> TLogCapture::lines;

TEST_F(EncoderFixture, TheHardwareFormatFallsBackToLibx264WithOneLogLine) {
    struct Case {
        const char* name;
        bool node; // a "renderD128" that is no device
        const char* reason;
    };
    const Case cases[] = {
        {"no render node", false, "no render node in"},
        {"a render node that does not answer", true, "no render node answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dri = dir / c.name;
        fs::create_directories(dri);
        if (c.node)
            std::ofstream(dri / "renderD128") << "not a device";
        SetRenderNodeFolder(dri.string());
        enc.ClearTasks();
        ends.clear();
        const std::string path = Path("hw.mp4");
        std::vector<std::string> said;
        {
            TLogCapture log;
            const bool prepared = Prepare("video", "-f kvc_fake -s 320x240 -r 15 -duration 2",
                                          RecordingOutput(kHardwareFormat), path);
            said = TLogCapture::Matching("cannot be used");
            ASSERT_TRUE(prepared);
        }
        SetRenderNodeFolder("/dev/dri");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("libx264"), std::string::npos) << said[0];
        RunToEnd();
        const TMediaInfo m = ReadMedia(path);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.videoCodec, "h264");
        EXPECT_EQ(m.frames, 30);
    }
}

} // namespace
