// The encoder component on a fake capture input of its own: option texts, the encoded file
// (codecs, sizes, timing, picture, tone), sound drift and gaps, the end reports, pause and
// stop, and input failures.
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
        // Sound on the capture clock (a mix) is not stretched, but its gaps are bridged too.
        {"-audio_gap_at 2.2 -audio_gap 2 -on_clock 1", {1, 2, 5, 6, 7}},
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

} // namespace
