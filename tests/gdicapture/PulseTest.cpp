// The PulseAudio wave-in layer on the private sound server (a 440 Hz sine as default source), and
// against a server that accepts and never answers.
#include "DeviceTest.h"

#include <cstdlib>
#include <thread>

#include "../support/SilentSoundServer.h"
#include "FakeScreenSource.h"
#include "TestMedia.h"
#include "WaveIn.h"

namespace {

using namespace std::chrono_literals;

class PulseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs PULSE_SERVER (run under scripts/test-env)";
        pkt = av_packet_alloc();
    }
    void TearDown() override {
        CloseAppInput(&s);
        av_packet_free(&pkt);
        SetScreenSourceFactory(nullptr);
    }
    AVFormatContext* s = nullptr;
    AVPacket* pkt = nullptr;
};

TEST_F(PulseFixture, SourcesAreListed) {
    const std::vector<std::string> sources = ListCaptureSourceDescriptions();
    EXPECT_GE(sources.size(), 2u); // the sine source and the null sink's monitor
    EXPECT_EQ(PulseWaveInSystem().num_devs(), sources.size());
}

TEST_F(PulseFixture, RecordsTheDefaultSourceInBuffersOfTheRoundedLength) {
    // 0.1 s at 48000 Hz stereo s16 is 19200 bytes; 19202 rounds down to it.
    ASSERT_EQ(OpenDevice("audio=", {{"sample_rate", "48000"}, {"wavebufsize", "19202"}}, &s), 0);
    EXPECT_EQ(s->streams[0]->codecpar->sample_rate, 48000);
    std::vector<std::int64_t> pts;
    int peak = 0;
    for (int i = 0; i < 40 && pts.size() < 6; ++i) {
        int r = ReadPacket(s, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        ASSERT_EQ(r, 19200);
        const auto* samples = reinterpret_cast<const std::int16_t*>(pkt->data);
        for (int k = 0; k < r / 2; ++k)
            peak = std::max(peak, std::abs(int(samples[k])));
        pts.push_back(pkt->pts);
        av_packet_unref(pkt);
    }
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(pts[0], 0);
    const double step = double(pts[5] - pts[1]) / 4;
    EXPECT_NEAR(step, 100000.0, 10000.0);
    EXPECT_GT(peak, 1000);
}

TEST_F(PulseFixture, AudioBeforeTheFirstFrameIsDiscarded) {
    ResetFakeScreenConfig();
    FakeScreenConfig().root_width = 16;
    FakeScreenConfig().root_height = 16;
    SetScreenSourceFactory(CreateFakeScreenSource);
    TLogCapture log;
    ASSERT_EQ(OpenDevice("video=0:audio=",
                         {{"framerate", "10"}, {"capture_flags", "0"}, {"wavebufsize", "8820"}},
                         &s),
              0);
    // Buffers done before the first read are dropped (the test server's source may take a
    // while to deliver its first block).
    for (int i = 0; i < 300 && !log.contains("not started, skip wave data"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log.contains("not started, skip wave data 8820 bytes\n"));
    std::int64_t firstAudio = INT64_MIN;
    for (int i = 0; i < 100 && firstAudio == INT64_MIN; ++i) {
        int r = ReadPacket(s, pkt);
        if (r > 0 && pkt->stream_index == 1)
            firstAudio = pkt->pts;
        av_packet_unref(pkt);
    }
    ASSERT_NE(firstAudio, INT64_MIN);
    // Its first sample may precede the first frame, by less than one buffer (50 ms).
    EXPECT_GT(firstAudio, -50000);
    EXPECT_LT(firstAudio, 300000);
}

TEST_F(PulseFixture, SourcePastTheEndFailsCleanly) {
    TLogCapture log;
    EXPECT_EQ(OpenDevice("audio=99", {}, &s), AVERROR(EIO));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(log.at(AV_LOG_ERROR), std::vector<std::string>{"No such entity\n"});
}

// Each open asks the server once: against a silent server it fails after one time-out, with the
// reason, and leaves no connection behind.
TEST(SilentPulseServer, OpeningFailsAfterOneTimeOutOverOneConnection) {
    TSilentSoundServer server;
    ASSERT_TRUE(server.ok());
    TPulseServerOverride env(server.address());
    int opens = 0;
    for (const char* url : {"audio=", "audio=1"}) {
        SCOPED_TRACE(url);
        TLogCapture log;
        AVFormatContext* s = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenDevice(url, {}, &s), AVERROR(EIO));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s); // one deadline of 3 s
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(log.at(AV_LOG_ERROR),
                  (std::vector<std::string>{"No wave audio recording devices found.\n",
                                            "Could not list the sound sources: Timeout\n"}));
        ++opens;
        EXPECT_EQ(server.accepted(), opens);
        for (int i = 0; i < 500 && server.hungUp() < opens; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(server.hungUp(), opens);
    }
}

TEST(SilentPulseServer, ListingEndsWhenCancelled) {
    TSilentSoundServer server;
    ASSERT_TRUE(server.ok());
    TPulseServerOverride env(server.address());
    std::atomic<bool> cancel{false};
    std::atomic<bool> listed{false};
    std::vector<std::string> sources{"not yet"};
    std::thread lister([&] {
        sources = ListCaptureSourceDescriptions(&cancel);
        listed.store(true);
    });
    for (int i = 0; i < 500 && server.accepted() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_FALSE(listed.load()); // waiting for the server
    const auto t0 = std::chrono::steady_clock::now();
    cancel.store(true);
    lister.join();
    // Well before the listing's own deadline of 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(sources.empty());
    for (int i = 0; i < 500 && server.hungUp() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.hungUp(), 1);
}

} // namespace

namespace {

// The amplitude of the strongest frequency within 1 % of 440 Hz in each quarter second (the
// mixer's clock correction may shift a source's pitch by that much).
std::vector<double> sineLevels(const std::vector<float>& mono) {
    const size_t quarter = 44100 / 4;
    std::vector<double> levels;
    for (size_t at = 0; at + quarter <= mono.size(); at += quarter) {
        const std::vector<float> part(mono.begin() + long(at), mono.begin() + long(at + quarter));
        double power = 0;
        for (double f = 436; f <= 444; f += 1)
            power = std::max(power, TonePower(part, 44100, f));
        levels.push_back(2 * std::sqrt(power));
    }
    return levels;
}

// The default source (the 440 Hz sine) alone, then mixed with the desktop's sound (the null
// sink's monitor, silent here): the sine comes through at the same level, without gaps. The
// test server's sine source hands its sound out in bursts of two seconds, so on a machine busy
// enough to hold the capture up beyond the mixer's wait some of it may miss the mix; the mixer
// must then say how much, and every quarter second where the sine is missing must be accounted
// for by what it said.
TEST_F(PulseFixture, MixesTheDefaultSourceWithTheDesktopSound) {
    double levels[2] = {0, 0};
    const char* modes[2] = {"off", "mix"};
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(modes[m]);
        TLogCapture log;
        ASSERT_EQ(OpenDevice("audio=", {{"desktop_sound", modes[m]}}, &s), 0);
        std::vector<float> left;
        std::int64_t nextPts = INT64_MIN;
        int gaps = 0;
        for (int i = 0; i < 400 && left.size() < 4 * 44100; ++i) {
            const int r = ReadPacket(s, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            ASSERT_GT(r, 0);
            if (nextPts != INT64_MIN && std::llabs(pkt->pts - nextPts) > 1000)
                ++gaps;
            const int frames = AppendLeft(s, pkt, left);
            nextPts = pkt->pts + std::int64_t(frames) * 1000000 / 44100;
            av_packet_unref(pkt);
        }
        CloseAppInput(&s);
        ASSERT_GE(left.size(), size_t(4 * 44100));
        // The mix is stamped by its sample count (a single source keeps the server's stamps).
        if (m == 1) {
            EXPECT_EQ(gaps, 0);
        }
        double missingReported = 0;
        std::vector<std::string> warnings;
        for (const std::string& w : log.at(AV_LOG_WARNING)) {
            if (m == 1 && w.find(" s of the sound input did not come in time") != std::string::npos)
                missingReported += std::stod(w);
            else
                warnings.push_back(w);
        }
        EXPECT_EQ(warnings, std::vector<std::string>{});
        // Past the first two seconds, when the server's sources are under way.
        const std::vector<double> quarters =
            sineLevels(std::vector<float>(left.begin() + 2 * 44100, left.end()));
        ASSERT_FALSE(quarters.empty());
        if (m == 0) {
            for (double q : quarters)
                levels[0] += q / double(quarters.size());
            continue;
        }
        double present = 0;
        int missing = 0;
        for (double q : quarters)
            if (q < 0.5 * levels[0])
                ++missing;
            else
                present += q;
        if (missing < int(quarters.size()))
            levels[1] = present / double(int(quarters.size()) - missing);
        // A quarter at either end of a missing stretch may be only partly silent.
        EXPECT_LE(0.25 * missing, missingReported > 0 ? missingReported + 0.5 : 0.0)
            << missing << " quarter seconds without the sine; the mixer reported "
            << missingReported << " s missing";
    }
    std::printf("sine alone %.3f, mixed %.3f\n", levels[0], levels[1]);
    EXPECT_GT(levels[0], 0.02);
    if (levels[1] > 0) {
        EXPECT_NEAR(levels[1], levels[0], 0.2 * levels[0]);
    }
}

} // namespace
