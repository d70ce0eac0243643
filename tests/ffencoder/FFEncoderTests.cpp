// The encoder component on a fake capture input of its own: option texts, the encoded file
// (codecs, sizes, timing, picture, tone), sound drift and gaps, the end reports, pause and
// stop, input and write failures, what a killed recording leaves, and the recording formats.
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

const char* kOutput = "-c:a aac -b:a 256k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 1000k";

// The output options a recording of the fake input (320x240, 15 fps, with sound) builds for
// entry `format` of the format list.
std::string RecordingOutput(int format) {
    TRecorderOptions o;
    o.RecWidth = 320;
    o.RecHeight = 240;
    o.RecordAudio = true;
    o.Audio_Bitrate = "128";
    o.Audio_SampleRate = "44100";
    o.Audio_Channels = 2;
    o.RecordVideo = true;
    o.Video_Bitrate = "1000";
    o.Video_Frames = "15";
    o.Video_Format = format;
    return BuildRecordingTexts(o, 1, false).OutputOptions.toStdString();
}

struct TFormatCase {
    int format;
    const char* name;
    const char* extension;
    const char* codec;
    const char* container; // as libavformat reads it
};
constexpr int kHardwareFormat = 3;
const TFormatCase kFormats[] = {
    {0, "MP4", ".mp4", "mpeg4", "mov,mp4,m4a,3gp,3g2,mj2"},
    {1, "MP4 (H.264)", ".mp4", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
    {2, "MKV (H.264)", ".mkv", "h264", "matroska,webm"},
    // No render node in the tests' folder: libx264.
    {kHardwareFormat, "MP4 (H.264, hardware)", ".mp4", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
};

struct EncoderFixture : ::testing::Test {
    fs::path dir;
    TFFEncoder enc;
    std::vector<TTerminateInfo> ends;
    std::vector<TProgressInfo> progress;
    std::thread::id reportThread;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kvc-enc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        enc.OnTerminate = [this](QObject*, const TTerminateInfo& t) {
            reportThread = std::this_thread::get_id();
            ends.push_back(t);
        };
        enc.OnProgress = [this](QObject*, const TProgressInfo& p) { progress.push_back(p); };
    }
    void TearDown() override {
        enc.Stop(true);
        fs::remove_all(dir);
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
    // Processes events until pred holds; false when it does not within timeoutS.
    template <class Pred> bool PumpUntil(Pred pred, int timeoutS = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void PumpFor(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST(LoadAVLib, ChecksTheLibrariesAndReportsWhyNot) {
    {
        TFFEncoder enc;
        EXPECT_FALSE(enc.AVLibLoaded());
        EXPECT_TRUE(enc.LoadAVLib("/nowhere/LibAV")) << enc.LastErrMsg();
        EXPECT_TRUE(enc.AVLibLoaded());
    }
    TFFEncoder::SetLibraryCheck([] { return std::string("libavcodec has no MPEG-4 encoder"); });
    TFFEncoder enc;
    EXPECT_FALSE(enc.LoadAVLib(""));
    EXPECT_FALSE(enc.AVLibLoaded());
    EXPECT_NE(enc.LastErrMsg().find("libavcodec has no MPEG-4 encoder"), std::string::npos);
    TFFEncoder::SetLibraryCheck(nullptr);
    EXPECT_TRUE(enc.LoadAVLib(""));
}

TEST_F(EncoderFixture, RejectsBadOptionsWithTheReason) {
    struct Case {
        const char* url;
        const char* in;
        const char* out; // null: the input itself must fail
        const char* reason;
    };
    const Case cases[] = {
        {"video", "-f kvc_fake -nosuch 1", nullptr, "\"-nosuch\""},
        {"video", "-f kvc_fake -r", nullptr, "Missing argument for option \"-r\""},
        {"video", "-f kvc_fake 15", nullptr, "Unexpected \"15\""},
        {"video", "-f kvc_fake -ar many", nullptr, "\"many\" for option \"sample_rate\""},
        {"video", "-f no_such_format", nullptr, "Unknown input format \"no_such_format\""},
        {"nothing", "-f kvc_fake", nullptr, "Cannot open \"nothing\""},
        {"/no/such/file.mp4", "", nullptr, "Cannot open \"/no/such/file.mp4\""},
        {"video", "-f kvc_fake", "-c:v no_such_codec", "Unknown encoder \"no_such_codec\""},
        {"video", "-f kvc_fake", "-c:v mpeg4 -b:v fast", "Invalid video bitrate \"fast\""},
        {"video", "-f kvc_fake", "-c:v mpeg4 -s 0x0", "Invalid frame size \"0x0\""},
        {"video", "-f kvc_fake", "-c:v mpeg4 -zoom 2", "Unrecognized option \"-zoom\""},
        {"video", "-f kvc_fake", "-c:v mpeg4 -strict", "Missing argument"},
        {"audio", "-f kvc_fake", "-c:a aac -ar 12345", "does not support 12345 Hz"},
        {"audio", "-f kvc_fake", "-c:a mpeg4", "is not a sound encoder"},
        {"audio", "-f kvc_fake", "-c:a pcm_s16le", "cannot be stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " | " + (c.out ? c.out : "-"));
        enc.ClearTasks();
        TInputOptions io;
        io.Options = c.in;
        const int task = enc.AddTask(c.url, io);
        if (!c.out) {
            EXPECT_LT(task, 0);
            EXPECT_NE(enc.LastErrMsg().find(c.reason), std::string::npos) << enc.LastErrMsg();
            EXPECT_EQ(enc.TaskCount(), 0);
            continue;
        }
        ASSERT_GE(task, 0) << enc.LastErrMsg();
        TOutputOptions oo;
        oo.Options = c.out;
        EXPECT_LT(enc.SetOutput(task, Path("x.mp4"), oo), 0);
        EXPECT_NE(enc.LastErrMsg().find(c.reason), std::string::npos) << enc.LastErrMsg();
    }
    // An output that cannot be created, and one whose container is unknown.
    enc.ClearTasks();
    TInputOptions io;
    io.Options = "-f kvc_fake";
    ASSERT_EQ(enc.AddTask("video", io), 0);
    TOutputOptions oo;
    oo.Options = "-c:v mpeg4";
    EXPECT_LT(enc.SetOutput(0, Path("missing-folder/x.mp4"), oo), 0);
    EXPECT_NE(enc.LastErrMsg().find("Cannot create the file"), std::string::npos);
    EXPECT_LT(enc.SetOutput(0, Path("x.unknownext"), oo), 0);
    EXPECT_NE(enc.LastErrMsg().find("container"), std::string::npos) << enc.LastErrMsg();
    EXPECT_FALSE(enc.Start(1)) << "a task without output has nothing to run";
}

TEST_F(EncoderFixture, EncodesPictureAndToneIntoAPlainMp4) {
    const std::string path = Path("rec.mp4");
    ASSERT_TRUE(Prepare("video+audio", "-f kvc_fake -s 320x240 -r 15 -duration 3", kOutput, path));
    const std::string info = enc.Decoders(0, 0).FileInfoText;
    EXPECT_NE(info.find("Input #0, kvc_fake, from 'video+audio':"), std::string::npos) << info;
    EXPECT_NE(info.find("Stream #0:0: Video: rawvideo"), std::string::npos) << info;
    EXPECT_NE(info.find("320x240"), std::string::npos) << info;
    EXPECT_NE(info.find("Stream #0:1: Audio: pcm_s16le"), std::string::npos) << info;
    EXPECT_EQ(enc.Decoders(0, 1).FileInfoText, "");
    RunToEnd();

    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].TaskIndex, 0);
    EXPECT_TRUE(ends[0].Finished);
    EXPECT_FALSE(ends[0].Exception) << ends[0].ExceptionMsg;
    EXPECT_EQ(ends[1].TaskIndex, -1);
    EXPECT_TRUE(ends[1].Finished);
    EXPECT_EQ(reportThread, std::this_thread::get_id());

    const TMediaInfo m = ReadMedia(path, true);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.videoCodec, "mpeg4");
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.frames, 45);
    EXPECT_EQ(m.audioCodec, "aac");
    EXPECT_EQ(m.sampleRate, 44100);
    EXPECT_EQ(m.channels, 2);
    EXPECT_NEAR(m.durationS, 3.0, 0.15);
    EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
    EXPECT_GT(Psnr(m.firstFrame, PatternFrame(320, 240, 0)), 30.0);
    for (std::size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "frame " << i;
    EXPECT_GT(TonePower(m.mono, 44100, 440), 100 * TonePower(m.mono, 44100, 1000));

    const std::vector<std::string> boxes = TopLevelBoxes(path);
    const auto at = [&](const char* b) { return std::find(boxes.begin(), boxes.end(), b); };
    EXPECT_EQ(at("moof"), boxes.end()) << "the finished file is not fragmented";
    ASSERT_NE(at("moov"), boxes.end());
    EXPECT_LT(at("moov"), at("mdat")) << "the index comes first";
}

TEST_F(EncoderFixture, SizesAndRates) {
    struct Case {
        const char* in;
        const char* out;
        int width, height;
        int frames;
    };
    const Case cases[] = {
        {"-s 321x241 -r 15 -duration 2", "-c:v mpeg4 -s 321x241 -b:v 1000k", 321, 241, 30},
        {"-s 320x240 -r 29.97 -duration 2", "-c:v mpeg4 -b:v 1000k", 320, 240, 60},
        {"-s 640x480 -r 10 -duration 2", "-c:v mpeg4 -s 320x240 -b:v 500k", 320, 240, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        enc.ClearTasks();
        ends.clear();
        const std::string path = Path("size.mp4");
        ASSERT_TRUE(Prepare("video", std::string("-f kvc_fake ") + c.in, c.out, path));
        RunToEnd();
        const TMediaInfo m = ReadMedia(path);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_NEAR(m.frames, c.frames, 1);
    }
}

TEST_F(EncoderFixture, TwoFramesOnOneSlotKeepOnlyTheFirst) {
    const std::string path = Path("dup.mp4");
    ASSERT_TRUE(Prepare("video", "-f kvc_fake -r 15 -duration 2 -duplicate 1", kOutput, path));
    RunToEnd();
    const TMediaInfo m = ReadMedia(path, true);
    EXPECT_EQ(m.frames, 30);
    for (std::size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], static_cast<int>(i));
}

// Every click of the fake input is recorded at a whole second of its clock, and the frame
// numbered 15 x that second was grabbed at the same moment: each click must play with its frame.
// Returns the worst distance in seconds between a click and its frame (seconds the clicks fell on
// in `seconds`).
double WorstClickToFrame(const TMediaInfo& m, std::vector<int>* seconds) {
    double worst = 0;
    for (double c : ClickOnsets(m.mono, m.sampleRate)) {
        const double t = c + m.firstAudioS;
        const int second = static_cast<int>(std::lround(t - m.firstVideoS));
        seconds->push_back(second);
        const auto it = std::find(m.numbers.begin(), m.numbers.end(), 15 * second);
        if (it == m.numbers.end())
            return 1e9;
        worst = std::max(worst, std::fabs(t - m.frameS[size_t(it - m.numbers.begin())]));
    }
    return worst;
}

// The fake sound card's clock runs fast or slow; the clicks it records at every whole second of
// true time must land at that second in the file, with the frame grabbed then.
TEST_F(EncoderFixture, SoundFollowsTheWallClockDespiteDrift) {
    for (const char* drift : {"0.005", "-0.005", "0"}) {
        SCOPED_TRACE(std::string("drift ") + drift);
        enc.ClearTasks();
        ends.clear();
        const std::string path = Path("drift.mp4");
        ASSERT_TRUE(Prepare("video+audio",
                            std::string("-f kvc_fake -r 15 -duration 30 -drift ") + drift, kOutput,
                            path));
        RunToEnd();
        const TMediaInfo m = ReadMedia(path, true);
        ASSERT_TRUE(m.ok) << m.error;
        std::vector<int> seconds;
        const double worst = WorstClickToFrame(m, &seconds);
        ASSERT_GE(seconds.size(), 28u);
        std::printf("drift %s: %zu clicks, worst click to frame %.1f ms\n", drift, seconds.size(),
                    worst * 1000);
        // The resampler follows a drift within a few milliseconds; the encoder's priming
        // samples (23 ms) must not show.
        EXPECT_LT(worst, 0.012) << "sound and picture apart";
        EXPECT_EQ(seconds.back(), 29);
        EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.5);
    }
}

// Sound missing for a while (at the start: a sound server slow to deliver) is bridged with
// silence: the clicks after it stay with their frames, and the sound track starts with the
// picture rather than at its first sound.
TEST_F(EncoderFixture, AGapInTheSoundIsBridgedNotStretched) {
    struct Case {
        const char* gap;
        std::vector<int> seconds;
    };
    const Case cases[] = {
        {"-audio_gap_at 2.2 -audio_gap 2", {1, 2, 5, 6, 7}}, // seconds 3 and 4 lost
        {"-audio_gap_at 0 -audio_gap 0.4", {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        enc.ClearTasks();
        ends.clear();
        const std::string path = Path("gap.mp4");
        ASSERT_TRUE(Prepare("video+audio", std::string("-f kvc_fake -r 15 -duration 8 ") + c.gap,
                            kOutput, path));
        RunToEnd();
        const TMediaInfo m = ReadMedia(path, true);
        ASSERT_TRUE(m.ok) << m.error;
        std::vector<int> seconds;
        EXPECT_LT(WorstClickToFrame(m, &seconds), 0.012);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 0.001);
    }
}

TEST_F(EncoderFixture, AnInputFailureEndsTheTaskWithTheReasonAndKeepsTheFile) {
    const std::string path = Path("fail.mp4");
    ASSERT_TRUE(
        Prepare("video+audio", "-f kvc_fake -r 15 -duration 0 -fail_after 2", kOutput, path));
    RunToEnd();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].Exception);
    EXPECT_FALSE(ends[0].Finished);
    EXPECT_NE(ends[0].ExceptionMsg.find("Reading \"video+audio\" failed"), std::string::npos)
        << ends[0].ExceptionMsg;
    EXPECT_FALSE(ends[1].Exception);
    const TMediaInfo m = ReadMedia(path);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_NEAR(m.frames, 30, 1);
}

TEST_F(EncoderFixture, ProgressPauseAndStopWhilePaused) {
    const std::string path = Path("pause.mp4");
    enc.ProgressInterval = 100;
    ASSERT_TRUE(Prepare("video+audio", "-f kvc_fake -r 15 -duration 0 -realtime 1", kOutput, path));
    ASSERT_TRUE(enc.Start(1));
    const auto framesReported = [this] {
        return progress.empty() ? 0 : progress.back().FrameNumber;
    };
    ASSERT_TRUE(PumpUntil([&] { return framesReported() > 5; }));
    EXPECT_GT(progress.back().CurrentSize, 0);
    EXPECT_GT(progress.back().CurrentDuration, 0);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].FrameNumber, progress[i - 1].FrameNumber);

    enc.Pause();
    PumpFor(300);
    const int64_t pausedAt = FakeInputStats().videoFrames;
    PumpFor(700);
    EXPECT_LE(FakeInputStats().videoFrames, pausedAt + 1) << "the worker takes no packets";
    enc.Resume();
    const int reportedAtResume = framesReported();
    ASSERT_TRUE(PumpUntil([&] { return framesReported() > reportedAtResume + 3; }));

    enc.Pause();
    const auto t0 = std::chrono::steady_clock::now();
    enc.Stop(true);
    std::printf(
        "stop while paused took %.0f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Both end reports came while Stop waited, on this thread, after the last progress report.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].TaskIndex, 0);
    EXPECT_TRUE(ends[0].Finished);
    EXPECT_EQ(ends[1].TaskIndex, -1);
    const TMediaInfo m = ReadMedia(path);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.frames, progress.back().FrameNumber) << "the last report counts every frame";
    EXPECT_GT(m.frames, reportedAtResume + 3);
}

// The main thread answers nothing while the recording runs; the worker must not wait for it.
// The device has a second of grabbed packets queued, which the stop must still take.
TEST_F(EncoderFixture, StopWithoutAnEventLoopKeepsWhatTheDeviceGrabbed) {
    const std::string path = Path("stop.mp4");
    ASSERT_TRUE(Prepare("video+audio", "-f kvc_fake -r 15 -duration 0 -realtime 1 -backlog 1",
                        kOutput, path));
    ASSERT_TRUE(enc.Start(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // no events processed
    const int64_t due = FakeInputStats().videoFramesDue;
    enc.Stop(true);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].TaskIndex, 0);
    EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
    EXPECT_EQ(ends[1].TaskIndex, -1);
    const TFakeStats dev = FakeInputStats();
    const TMediaInfo m = ReadMedia(path, true);
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("due at the stop %lld, read %lld, in the file %d\n", static_cast<long long>(due),
                static_cast<long long>(dev.videoFrames), m.frames);
    EXPECT_GE(m.frames, due) << "frames grabbed before the stop are missing";
    ASSERT_FALSE(progress.empty()) << "the final progress report is delivered by Stop";
    EXPECT_EQ(progress.back().FrameNumber, m.frames);
    for (std::size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "frame " << i;
    // (The length of the last frame read back is the container's estimate of the frame rate.)
    EXPECT_NEAR(m.lastVideoEndS - m.firstVideoS, m.frames / 15.0, 0.5 / 15);
    // Frames read while the last sound is awaited are not taken.
    EXPECT_LE(m.frames, dev.videoFrames);
    EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.372 + 1.0 / 15);
    // A second conversion with the same component.
    enc.ClearTasks();
    ends.clear();
    ASSERT_TRUE(Prepare("video", "-f kvc_fake -duration 1", kOutput, Path("second.mp4")));
    RunToEnd();
    EXPECT_EQ(ReadMedia(Path("second.mp4")).frames, 15);
}

// A reader slower than the device: the backlog grows while the recording runs, and the device
// grabs on while the backlog is read at the stop. The file ends where the stop was: every frame
// grabbed before it, none grabbed after it, and the sound ends with the picture.
TEST_F(EncoderFixture, StopEndsTheRecordingWhereItWasAsked) {
    const std::string path = Path("cut.mp4");
    ASSERT_TRUE(Prepare("video+audio", "-f kvc_fake -r 15 -duration 0 -realtime 1 -read_cost 0.1",
                        kOutput, path));
    ASSERT_TRUE(enc.Start(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int64_t due = FakeInputStats().videoFramesDue;
    enc.Stop(true);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
    const TMediaInfo m = ReadMedia(path, true);
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("due at the stop %lld, in the file %d\n", static_cast<long long>(due), m.frames);
    EXPECT_GE(m.frames, due) << "frames grabbed before the stop are missing";
    // The stop is taken a moment after `due` was read; half a second covers a busy machine.
    EXPECT_LE(m.frames, due + 8) << "frames grabbed after the stop are in the file";
    for (std::size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "frame " << i;
    EXPECT_LE(m.audioEndS, m.lastVideoEndS + 0.03) << "the sound goes on after the picture";
    EXPECT_GE(m.audioEndS, m.lastVideoEndS - 0.372 - 1.0 / 15);
}

// A compressed file as input: every frame and the whole sound arrive, also what the decoders
// still hold at the end of the file.
TEST_F(EncoderFixture, ReencodesACompressedFileCompletely) {
    struct Case {
        const char* name;
        const char* codecs;
        const char* description;
    };
    const Case cases[] = {
        {"src.mp4", "-c:v mpeg4 -b:v 1000k -c:a aac -b:a 128k", "Video: mpeg4"},
        {"src.mkv", "-c:v libx264 -b:v 1000k -c:a aac -b:a 128k", "Video: h264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.codecs).find("libx264") != std::string::npos &&
            !avcodec_find_encoder_by_name("libx264")) {
            std::printf("no libx264 here: %s skipped\n", c.name);
            continue;
        }
        enc.ClearTasks();
        ends.clear();
        const std::string src = Path(c.name);
        ASSERT_TRUE(
            Prepare("video+audio", "-f kvc_fake -s 320x240 -r 15 -duration 4", c.codecs, src));
        RunToEnd();
        const TMediaInfo in = ReadMedia(src);
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.frames, 60);

        enc.ClearTasks();
        ends.clear();
        const std::string out = Path("out.mp4");
        ASSERT_TRUE(Prepare(src, "", kOutput, out));
        const std::string info = enc.Decoders(0, 0).FileInfoText;
        EXPECT_NE(info.find(c.description), std::string::npos) << info;
        EXPECT_NE(info.find("Audio: aac"), std::string::npos) << info;
        RunToEnd();
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
        ASSERT_FALSE(progress.empty());
        EXPECT_GT(progress.back().TotalDuration, 3900000) << "a file has a known length";

        const TMediaInfo m = ReadMedia(out, true);
        ASSERT_TRUE(m.ok) << m.error;
        std::printf("%s: source %d frames, %.3f s picture, %.3f s sound; copy %d frames, "
                    "%.3f s picture, %.3f s sound\n",
                    c.name, in.frames, in.lastVideoEndS, in.audioEndS, m.frames, m.lastVideoEndS,
                    m.audioEndS);
        EXPECT_EQ(m.frames, in.frames);
        EXPECT_EQ(progress.back().FrameNumber, in.frames);
        for (std::size_t i = 0; i < m.numbers.size(); ++i)
            ASSERT_EQ(m.numbers[i], static_cast<int>(i)) << "frame " << i;
        EXPECT_NEAR(m.lastVideoEndS - m.firstVideoS, in.lastVideoEndS - in.firstVideoS, 0.5 / 15);
        // The sound to within one frame of the encoder (1024 samples).
        EXPECT_NEAR(m.audioEndS - m.firstAudioS, in.audioEndS - in.firstAudioS, 1024.0 / 44100);
        EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
        EXPECT_GT(TonePower(m.mono, 44100, 440), 100 * TonePower(m.mono, 44100, 1000));
    }
}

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

// ---- recordings in a process of their own

struct TChild {
    pid_t pid = -1;
    int out = -1;
};

TChild spawnRecorder(const std::string& path, long long limit, std::string output = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string limitText = std::to_string(limit);
    char* argv[] = {
        self.data(),      const_cast<char*>("--child-record"),      const_cast<char*>(path.c_str()),
        limitText.data(), output.empty() ? nullptr : output.data(), nullptr};
    TChild child;
    if (posix_spawn(&child.pid, self.c_str(), &fa, nullptr, argv, environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The duration (us) of the first progress line "PROGRESS <frames> <duration_us>" of the child
// that reaches atLeastUs; -1 when none does within timeoutS or the child ends.
int64_t waitForProgress(int fd, int64_t atLeastUs, int timeoutS) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return -1;
        text.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = text.find('\n')) != std::string::npos;) {
            long long frames = 0, us = 0;
            if (std::sscanf(text.substr(0, eol).c_str(), "PROGRESS %lld %lld", &frames, &us) == 2 &&
                us >= atLeastUs)
                return us;
            text.erase(0, eol + 1);
        }
    }
    return -1;
}

// Killed once it has reported six seconds written, however long that took: fragments (or
// clusters) of at most a second reach the file although key frames come ten seconds apart.
TEST_F(EncoderFixture, AKilledRecordingPlaysUpToAboutItsLastSecond) {
    for (const TFormatCase& f : kFormats) {
        if (f.format == kHardwareFormat)
            continue; // the same as the software H.264 here
        SCOPED_TRACE(f.name);
        const std::string path = Path(std::string("killed") + f.extension);
        TChild child = spawnRecorder(path, 0, RecordingOutput(f.format));
        ASSERT_GT(child.pid, 0);
        const int64_t reportedUs = waitForProgress(child.out, 6000000, 120);
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        const std::string out = readAll(child.out);
        ASSERT_GE(reportedUs, 6000000) << "the recording did not get going: " << out;
        ASSERT_TRUE(WIFSIGNALED(status));
        const TMediaInfo m = ReadMedia(path);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.videoCodec, f.codec);
        const double reportedS = reportedUs / 1e6;
        std::printf("%s killed after %.2f s reported: %.2f s of picture, %.2f s of sound\n", f.name,
                    reportedS, m.lastVideoEndS, m.audioEndS);
        EXPECT_GE(m.lastVideoEndS, reportedS - 1.5);
        EXPECT_GE(m.frames, (reportedS - 1.5) * 15);
        // The sound comes in device buffers of 0.37 s.
        EXPECT_GE(m.audioEndS, reportedS - 1.9);
    }
}

TEST_F(EncoderFixture, AWriteFailureEndsTheTaskOnceAndKeepsAPlayableFile) {
    const std::string path = Path("full.mp4");
    TChild child = spawnRecorder(path, 300 * 1024);
    ASSERT_GT(child.pid, 0);
    // 1000 kbit/s reach the limit after about 2.5 s; the child ends by itself.
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == 299) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            FAIL() << "the recording did not end at the file-size limit";
        }
    }
    const std::string out = readAll(child.out);
    EXPECT_TRUE(WIFEXITED(status));
    std::size_t failures = 0;
    for (std::size_t at = 0; (at = out.find("END 0 0 1 ", at)) != std::string::npos; ++at)
        ++failures;
    EXPECT_EQ(failures, 1u) << out;
    EXPECT_NE(out.find("Cannot write to"), std::string::npos) << out;
    EXPECT_NE(out.find("END -1 1 0"), std::string::npos) << out;
    const TMediaInfo m = ReadMedia(path);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_GT(m.frames, 15);
    EXPECT_LE(fs::file_size(path), 300u * 1024);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".remux"), std::string::npos)
            << "no temporary file is left";
}

} // namespace
