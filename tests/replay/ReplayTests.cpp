// The replay on the encoder and the realtime fake input: a save holds the seconds asked for
// from a key frame up to its press with the sound in step, saves asked during a save, a save
// that cannot be written, the memory over a long run, and what turning it off lets go.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "FFEncoder.h"
#include "FakeRecording.h"
#include "RecordingTexts.h"
#include "ReplayRing.h"
#include "ReplayWriter.h"
#include "TestMedia.h"

extern "C" {
#include <libavutil/time.h>
}

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 15;
constexpr int kKeepS = 3;
const char* kInput = "-f kvc_fake -duration 0 -realtime 1 -s 320x240 -r 15";

// The output options of recording format `format` with a key frame every two seconds.
std::string replayOutput(const TRecordingFormat& f) {
    return "-c:a aac -b:a 128k -ar 44100 -c:v " + f.video.toStdString() +
           " -s 320x240 -b:v 1000k -g " + std::to_string(2 * kFps);
}

// A ring that notes the most it ever held.
struct TPeakRing : TReplayRing {
    using TReplayRing::TReplayRing;
    std::atomic<int64_t> peak{0};
    bool Put(const AVPacket* pkt) override {
        const bool ok = TReplayRing::Put(pkt);
        peak = std::max<int64_t>(peak, Bytes());
        return ok;
    }
};

struct TSaved {
    std::string path, error;
};

struct ReplayFixture : ::testing::Test {
    fs::path dir;
    TFFEncoder enc;
    std::mutex lock;
    std::vector<TSaved> saved;
    std::unique_ptr<TReplayWriter> writer;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kvc-replay-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        writer =
            std::make_unique<TReplayWriter>([this](const std::string& p, const std::string& e) {
                std::lock_guard l(lock);
                saved.push_back({p, e});
            });
    }
    void TearDown() override {
        enc.Stop(true);
        writer.reset();
        fs::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::size_t SavedCount() {
        std::lock_guard l(lock);
        return saved.size();
    }
    bool Start(const std::string& input, const std::string& output, const std::string& container,
               std::shared_ptr<TReplayRing> ring) {
        enc.ClearTasks();
        TInputOptions io;
        io.Options = input;
        EXPECT_EQ(enc.AddTask("video+audio", io), 0) << enc.LastErrMsg();
        TOutputOptions oo;
        oo.Options = output;
        const int r = enc.SetOutput(0, Path("replay" + container), oo, std::move(ring));
        EXPECT_EQ(r, 0) << enc.LastErrMsg();
        if (r < 0)
            return false;
        EXPECT_FALSE(fs::exists(Path("replay" + container))) << "the ring needs no file";
        return enc.Start(1);
    }
};

// Checks a saved replay against the frames due when its save was pressed.
void checkSaved(const std::string& path, int64_t dueAtPress) {
    SCOPED_TRACE(path);
    const TMediaInfo m = ReadMedia(path, true);
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_FALSE(m.numbers.empty());
    // Starts at a key frame at most two seconds before the seconds asked for.
    ASSERT_FALSE(m.keyFrameS.empty());
    EXPECT_NEAR(m.keyFrameS.front(), m.firstVideoS, 1e-3);
    const int first = m.numbers.front();
    EXPECT_LE(first, dueAtPress - kKeepS * kFps + 1);
    EXPECT_GE(first, dueAtPress - (kKeepS + 2) * kFps - 1);
    // Every frame from there, up to the press.
    for (std::size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], first + static_cast<int>(i)) << "frame " << i;
    EXPECT_NEAR(m.numbers.back(), dueAtPress - 1, 3);
    // The sound in step: it covers the pictures, and its clicks (at every whole second of the
    // input's time) are where the pictures' numbers put them.
    EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / kFps);
    EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.25);
    const std::vector<double> clicks = ClickOnsets(m.mono, m.sampleRate);
    ASSERT_GE(clicks.size(), 2u);
    for (double c : clicks) {
        const double inputS = first / double(kFps) + (m.firstAudioS + c - m.firstVideoS);
        EXPECT_NEAR(inputS, std::round(inputS), 0.04) << "click at " << c;
    }
}

TEST_F(ReplayFixture, SavesTheLastSecondsUpToThePressAndGoesOn) {
    for (int format = 0; format < 3; ++format) {
        const TRecordingFormat& f = RecordingFormats()[static_cast<std::size_t>(format)];
        SCOPED_TRACE(f.name.toStdString());
        const std::string ext = f.extension.toStdString();
        auto ring = std::make_shared<TReplayRing>(kKeepS * 1000000LL,
                                                  ReplayMemoryBound(kKeepS, 2, 1000000, 128000));
        saved.clear();
        ASSERT_TRUE(Start(kInput, replayOutput(f), ext, ring)) << enc.LastErrMsg();
        ASSERT_TRUE(
            PumpUntil([] { return FakeInputStats().videoFramesDue >= (kKeepS + 4) * kFps; }));

        // Two saves, the second asked for while the first is being written.
        const int64_t dueA = FakeInputStats().videoFramesDue;
        writer->Save(ring, av_gettime_relative(), Path("a" + ext));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t dueB = FakeInputStats().videoFramesDue;
        writer->Save(ring, av_gettime_relative(), Path("b" + ext));
        EXPECT_GE(writer->Pending(), 1);
        // One onto a full disk: its reason, and the replay goes on.
        writer->Save(ring, av_gettime_relative(), "/dev/full");
        ASSERT_TRUE(PumpUntil([&] { return SavedCount() == 3; }));
        const int64_t spanAfterFailure = ring->SpanUs();
        ASSERT_TRUE(
            PumpUntil([] { return FakeInputStats().videoFramesDue >= (kKeepS + 7) * kFps; }));
        const int64_t dueC = FakeInputStats().videoFramesDue;
        writer->Save(ring, av_gettime_relative(), Path("c" + ext));
        ASSERT_TRUE(PumpUntil([&] { return SavedCount() == 4; }));
        EXPECT_TRUE(enc.Running());
        enc.Stop(true);

        std::lock_guard l(lock);
        EXPECT_EQ(saved[0].path, Path("a" + ext));
        EXPECT_EQ(saved[0].error, "");
        EXPECT_EQ(saved[1].path, Path("b" + ext));
        EXPECT_EQ(saved[1].error, "");
        EXPECT_EQ(saved[2].path, "/dev/full");
        EXPECT_NE(saved[2].error.find("Cannot write the replay to \"/dev/full\""),
                  std::string::npos)
            << saved[2].error;
        EXPECT_TRUE(fs::exists("/dev/full")) << "a file it did not make is never removed";
        EXPECT_GT(spanAfterFailure, kKeepS * 1000000LL);
        EXPECT_EQ(saved[3].error, "");
        checkSaved(Path("a" + ext), dueA);
        checkSaved(Path("b" + ext), dueB);
        checkSaved(Path("c" + ext), dueC);
    }
}

TEST_F(ReplayFixture, MemoryStaysBoundedAndTurningOffLetsItGo) {
    for (int format = 0; format < 3; ++format) {
        const TRecordingFormat& f = RecordingFormats()[static_cast<std::size_t>(format)];
        SCOPED_TRACE(f.name.toStdString());
        const int64_t bound = ReplayMemoryBound(kKeepS, 2, 1000000, 128000);
        auto ring = std::make_shared<TPeakRing>(kKeepS * 1000000LL, bound);
        // Ten times the seconds kept, read as fast as the encoder goes.
        ASSERT_TRUE(
            Start("-f kvc_fake -duration " + std::to_string(10 * kKeepS) + " -s 320x240 -r 15",
                  replayOutput(f), f.extension.toStdString(), ring));
        ASSERT_TRUE(PumpUntil([&] { return !enc.Running(); }, 200));
        enc.Stop(true);
        EXPECT_LE(ring->peak, bound);
        EXPECT_GE(ring->SpanUs(), kKeepS * 1000000LL);
        EXPECT_LT(ring->SpanUs(), (kKeepS + 3) * 1000000LL + 1000000 / kFps);
        EXPECT_GT(ring->Bytes(), 0);

        // Off: the encoder's task and the owner let the ring go, with every packet.
        std::weak_ptr<TReplayRing> gone = ring;
        enc.ClearTasks();
        ring.reset();
        EXPECT_TRUE(gone.expired());
    }
}

} // namespace
