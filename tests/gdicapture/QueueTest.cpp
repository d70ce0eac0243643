// Pacing on a fake clock, the packet queue with its drop rule, and read_packet over it.
#include "DeviceTest.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FakeScreenSource.h"
#include "FakeWaveIn.h"
#include "GdiPacketQueue.h"

namespace {

using namespace std::chrono_literals;

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeScreenConfig();
        FakeScreenConfig().root_width = 16;
        FakeScreenConfig().root_height = 8;
        SetScreenSourceFactory(CreateFakeScreenSource);
        SetWaveInSystem(&FWave);
        pkt = av_packet_alloc();
    }
    void TearDown() override {
        CloseAppInput(&s);
        av_packet_free(&pkt);
        SetScreenSourceFactory(nullptr);
        SetWaveInSystem(nullptr);
        SetCaptureClock(nullptr);
        EXPECT_EQ(FakeScreenSourcesAlive(), 0);
        EXPECT_EQ(FWave.alive.load(), 0);
    }
    // Reads until a packet of `stream` comes, skipping EAGAIN; its pts, or INT64_MIN.
    std::int64_t nextPts(int stream = 0) {
        for (int i = 0; i < 100000; ++i) {
            int r = ReadPacket(s, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            if (r < 0)
                return INT64_MIN;
            const bool match = pkt->stream_index == stream;
            const std::int64_t pts = pkt->pts;
            av_packet_unref(pkt);
            if (match)
                return pts;
        }
        return INT64_MIN;
    }
    TFakeWaveInSystem FWave;
    TFakeClock clock;
    AVFormatContext* s = nullptr;
    AVPacket* pkt = nullptr;
};

TEST_F(DeviceFixture, FirstTwoFramesAtOnceThenOneIntervalApart) {
    SetCaptureClock(&clock);
    ASSERT_EQ(OpenDevice("video=", {{"framerate", "10"}, {"capture_flags", "0"}}, &s), 0);
    const std::int64_t expected[] = {0, 0, 100000, 200000, 300000, 400000};
    for (std::int64_t want : expected)
        EXPECT_NEAR(double(nextPts()), double(want), 1.0);
    EXPECT_EQ(pkt->size, 0); // unref'd
}

// A frame is stamped when it was asked for: how long the server takes to copy it, which varies,
// must not move it off its slot (a frame pushed onto the next slot costs the next frame).
TEST_F(DeviceFixture, AFrameIsStampedWhenItWasAskedFor) {
    FakeScreenConfig().grab_us = {10000, 60000, 30000};
    SetCaptureClock(&clock);
    ASSERT_EQ(OpenDevice("video=", {{"framerate", "10"}, {"capture_flags", "0"}}, &s), 0);
    nextPts();
    nextPts(); // the first two frames come at once
    for (std::int64_t k = 2; k < 8; ++k)
        EXPECT_NEAR(double(nextPts()), double((k - 1) * 100000), 1.0) << "frame " << k;
}

// A frame asked for late (here after a long grab) keeps its own slot: its stamp does not round
// onto the next slot, where the next frame would meet it and one of them be dropped.
TEST_F(DeviceFixture, AFrameAskedForLateKeepsItsSlot) {
    FakeScreenConfig().grab_us = {160000, 10000};
    SetCaptureClock(&clock);
    ASSERT_EQ(OpenDevice("video=", {{"framerate", "10"}, {"capture_flags", "0"}}, &s), 0);
    nextPts();
    nextPts(); // the first two frames come at once
    std::int64_t lastSlot = 0;
    for (int k = 2; k < 12; ++k) {
        const std::int64_t pts = nextPts();
        ASSERT_NE(pts, INT64_MIN);
        const std::int64_t slot = (pts + 50000) / 100000;
        EXPECT_GT(slot, lastSlot) << "frame " << k << " at " << pts;
        lastSlot = slot;
    }
}

// Grabs that take longer than the interval cost the slots they overrun: the log says so once a
// second of the capture clock at most, each line with its count, and the close sums them all.
TEST_F(DeviceFixture, LostFramesAreLoggedOnceASecondAndSummedAtClose) {
    FakeScreenConfig().grab_us = {250000};
    SetCaptureClock(&clock);
    TLogCapture log;
    ASSERT_EQ(OpenDevice("video=", {{"framerate", "10"}, {"capture_flags", "0"}}, &s), 0);
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(nextPts(), INT64_MIN);
    CloseAppInput(&s);
    const std::int64_t seconds = (clock.now() - 1000000) / 1000000;
    long long logged = 0, total = -1;
    int lines = 0;
    for (const std::string& line : log.at(AV_LOG_INFO)) {
        long long n = 0;
        if (std::sscanf(line.c_str(), "We lost %lld frames.", &n) == 1) {
            ++lines;
            logged += n;
        }
        std::sscanf(line.c_str(), "Frame slots skipped in all: %lld", &total);
    }
    EXPECT_GE(total, 16) << "a 250 ms grab at 10 fps overruns two slots or so";
    EXPECT_EQ(logged, total);
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, seconds + 2) << "one line a second, and the rest at the end";
    EXPECT_LT(lines, total);
}

// A pause is left out: the frame after it follows the one before by one interval, and no
// frame counts as lost.
TEST_F(DeviceFixture, APauseIsLeftOutOfTheTimeLine) {
    clock.set_real_sleep(500);
    SetCaptureClock(&clock);
    std::atomic<std::int32_t> paused{0};
    const std::string address = std::to_string(reinterpret_cast<std::intptr_t>(&paused));
    TLogCapture log;
    ASSERT_EQ(OpenDevice("video=",
                         {{"framerate", "10"}, {"capture_flags", "0"}, {"pause_pointer", address}},
                         &s),
              0);
    std::vector<std::int64_t> pts{nextPts(), nextPts()};
    for (int pause = 0; pause < 2; ++pause) {
        paused.store(1);
        const std::int64_t from = clock.now();
        for (int i = 0; i < 20000 && clock.now() < from + 2000000; ++i)
            std::this_thread::sleep_for(50us);
        paused.store(0);
        for (int i = 0; i < 3; ++i)
            pts.push_back(nextPts());
    }
    for (size_t i = 1; i < pts.size(); ++i) {
        ASSERT_NE(pts[i], INT64_MIN);
        EXPECT_LE(pts[i] - pts[i - 1], 150000) << "frame " << i << ": the pause is in it";
    }
    EXPECT_LT(pts.back(), 1500000);
    CloseAppInput(&s); // the grab thread reads `paused` until then
    for (auto& line : log.at(AV_LOG_INFO))
        EXPECT_EQ(line.find("We lost"), std::string::npos) << line;
}

struct TDropCase {
    int percent;
    int dropped_of_eight;
};

class DropRule : public ::testing::TestWithParam<TDropCase> {};

TEST_P(DropRule, DropsByFullnessAndCountsTheDrops) {
    TGdiPacketQueue queue(nullptr, 10 * 1000); // as read_header leaves it for rtbufsize 1000
    const int bytes = GetParam().percent * 100;
    ASSERT_EQ(queue.Push(1, 0, bytes, false, [](std::uint8_t*) { return 0; }), 0);
    TLogCapture log;
    int dropped = 0;
    for (int i = 0; i < 8; ++i)
        dropped += queue.DropFrame() ? 1 : 0;
    EXPECT_EQ(dropped, GetParam().dropped_of_eight);
    // Only the first drop makes a line: the others within the second are in the summary.
    const std::string line =
        "real-time buffer " + std::to_string(GetParam().percent) + "% full! frame dropped!\n";
    EXPECT_EQ(log.at(AV_LOG_ERROR), std::vector<std::string>(dropped ? 1 : 0, line));
    EXPECT_EQ(queue.FrameCounts().grabbed, 8);
    EXPECT_EQ(queue.FrameCounts().dropped, dropped);
    EXPECT_EQ(queue.FrameCounts().delivered, 0); // the sound packet is no frame
    queue.LogSummary();
    EXPECT_EQ(log.at(AV_LOG_INFO),
              std::vector<std::string>{"real-time buffer: " + std::to_string(dropped) +
                                       " of 8 frames dropped\n"});
}

INSTANTIATE_TEST_SUITE_P(Gdi, DropRule,
                         ::testing::Values(TDropCase{61, 0}, TDropCase{62, 2}, TDropCase{75, 4},
                                           TDropCase{87, 6}, TDropCase{100, 8}, TDropCase{150, 8}));

// A full queue for a long while logs one line a second at most, and a line after a quiet second
// counts the drops since the one before.
TEST(PacketQueue, DropsAreLoggedOnceASecondWithTheirCount) {
    TGdiPacketQueue queue(nullptr, 10 * 1000);
    ASSERT_EQ(queue.Push(1, 0, 100 * 100, false, [](std::uint8_t*) { return 0; }), 0);
    TLogCapture log;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(queue.DropFrame());
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(queue.DropFrame());
    const std::vector<std::string> lines = log.at(AV_LOG_ERROR);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "real-time buffer 100% full! frame dropped!\n");
    EXPECT_EQ(lines[1], "real-time buffer 100% full! 50 frames dropped!\n");
    EXPECT_EQ(queue.FrameCounts().dropped, 51);
}

TEST(PacketQueue, KeepsOrderAndBytesAndLeavesFailedPacketsOut) {
    TGdiPacketQueue queue(nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    EXPECT_FALSE(queue.DropFrame()); // no real-time buffer: nothing is dropped
    ASSERT_EQ(queue.Push(0, 10, 3, true, [](std::uint8_t* d) { return d[0] = 7, 0; }), 0);
    EXPECT_EQ(queue.Push(1, 20, 5, false, [](std::uint8_t*) { return AVERROR(EIO); }),
              AVERROR(EIO));
    ASSERT_EQ(queue.Push(1, 30, 4, false, [](std::uint8_t*) { return 0; }), 0);
    EXPECT_EQ(queue.Bytes(), 7);
    EXPECT_EQ(queue.FrameCounts().delivered, 1);
    const std::int64_t pts[] = {10, 30};
    const int sizes[] = {3, 4};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(queue.Pop(pkt), sizes[i]);
        EXPECT_EQ(pkt->pts, pts[i]);
        av_packet_unref(pkt);
    }
    EXPECT_EQ(queue.Pop(pkt), -1);
    EXPECT_EQ(queue.Bytes(), 0);
    av_packet_free(&pkt);
}

TEST(PacketQueue, EventIsSetByAppendAndWakeAndResetByPop) {
    TGdiPacketQueue queue(nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    EXPECT_FALSE(queue.Wait(10ms));
    queue.Wake();
    EXPECT_TRUE(queue.Wait(10ms));
    EXPECT_EQ(queue.Pop(pkt), -1);
    EXPECT_FALSE(queue.Wait(10ms));
    std::thread producer([&] { queue.Push(0, 0, 1, true, [](std::uint8_t*) { return 0; }); });
    EXPECT_TRUE(queue.Wait(10s));
    producer.join();
    EXPECT_EQ(queue.Pop(pkt), 1);
    av_packet_free(&pkt);
}

TEST(PacketQueue, FillingAPacketHoldsNobodyUp) {
    // While a producer fills its packet, the reader takes what is queued and another producer
    // appends: neither waits for the fill to end.
    TGdiPacketQueue queue(nullptr, 0);
    ASSERT_EQ(queue.Push(0, 1, 8, true, [](std::uint8_t*) { return 0; }), 0);
    std::atomic<int> others{0};
    auto fill = [&](std::uint8_t*) {
        std::thread other([&] {
            AVPacket* pkt = av_packet_alloc();
            if (queue.Pop(pkt) == 8)
                ++others;
            if (queue.Push(1, 2, 4, false, [](std::uint8_t*) { return 0; }) == 0)
                ++others;
            av_packet_free(&pkt);
        });
        for (int i = 0; i < 1000 && others.load() < 2; ++i)
            std::this_thread::sleep_for(5ms);
        other.join();
        return 0;
    };
    ASSERT_EQ(queue.Push(0, 3, 16, true, fill), 0);
    EXPECT_EQ(others.load(), 2);
    EXPECT_EQ(queue.Bytes(), 4 + 16);
}

TEST_F(DeviceFixture, CloseSumsUpTheDroppedFrames) {
    // A real-time buffer of 10 x 1000 bytes holds fewer than 20 frames of 512 bytes: a reader
    // that stops reading makes the grab thread drop.
    TLogCapture log;
    ASSERT_EQ(OpenDevice("video=",
                         {{"framerate", "200"}, {"capture_flags", "0"}, {"rtbufsize", "1000"}}, &s),
              0);
    ASSERT_NE(nextPts(), INT64_MIN);
    for (int i = 0; i < 500 && gdi_diagnostics(s).dropped < 3; ++i)
        std::this_thread::sleep_for(10ms);
    CloseAppInput(&s);
    int dropLines = 0, grabbed = 0, dropped = -1;
    long long reported = 0;
    std::vector<std::string> summaries;
    for (auto& line : log.lines()) {
        if (line.text.find("% full! frame dropped!\n") != std::string::npos) {
            ++dropLines;
            ++reported;
        }
        if (const auto at = line.text.find("% full! ");
            at != std::string::npos && line.text.find(" frames dropped!") != std::string::npos) {
            ++dropLines;
            reported += std::stoll(line.text.substr(at + 8));
        }
        if (std::sscanf(line.text.c_str(), "real-time buffer: %d of %d frames dropped", &dropped,
                        &grabbed) == 2) {
            EXPECT_EQ(line.level, AV_LOG_INFO);
            summaries.push_back(line.text);
        }
    }
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_GE(dropped, 3);
    // Lines come once a second at most; the summary counts every drop, also those after the
    // last line.
    EXPECT_GE(dropLines, 1);
    EXPECT_LE(reported, dropped);
    EXPECT_GT(grabbed, dropped);
}

TEST_F(DeviceFixture, NoSummaryWithoutFramesOrWithoutAStart) {
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "4410"}}, &s), 0);
    ReadPacket(s, pkt);
    CloseAppInput(&s);
    ASSERT_EQ(OpenDevice("video=", {{"capture_flags", "0"}}, &s), 0);
    CloseAppInput(&s); // never read: nothing was grabbed
    EXPECT_FALSE(log.contains("real-time buffer: "));
}

TEST_F(DeviceFixture, NonBlockingEmptyQueueReturnsAtOnce) {
    // Buffers of one second: nothing can be queued yet.
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "176400"}}, &s), 0);
    s->flags |= AVFMT_FLAG_NONBLOCK;
    TLogCapture log;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadPacket(s, pkt), AVERROR(EAGAIN));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
    EXPECT_TRUE(log.contains("non-block, need read again\n"));
    EXPECT_TRUE(log.contains("Count of GDI objects: "));
}

TEST_F(DeviceFixture, BlockingWaitsAtMostOneSecond) {
    // Buffers of 1.5 s: the first wait times out, the second ends with the first buffer.
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "264600"}}, &s), 0);
    TLogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadPacket(s, pkt), AVERROR(EAGAIN));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 1200ms);
    EXPECT_TRUE(log.contains("wait timeout, need read again\n"));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadPacket(s, pkt), 264600);
    waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 900ms);
    EXPECT_EQ(pkt->pts, 0);
    EXPECT_EQ(pkt->stream_index, 0);
}

TEST_F(DeviceFixture, FailedGrabReportsEioWhilePacketsAreQueued) {
    FakeScreenConfig().grabs_before_failure = 3;
    TLogCapture log;
    ASSERT_EQ(OpenDevice("video=", {{"framerate", "100"}, {"capture_flags", "0"}}, &s), 0);
    s->flags |= AVFMT_FLAG_NONBLOCK;
    EXPECT_EQ(ReadPacket(s, pkt) > 0 || true, true); // starts the grab thread
    av_packet_unref(pkt);
    for (int i = 0; i < 200 && !gdi_diagnostics(s).stopped; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(gdi_diagnostics(s).stopped);
    EXPECT_GT(gdi_diagnostics(s).queued_bytes, 0);
    EXPECT_EQ(ReadPacket(s, pkt), AVERROR(EIO));
    EXPECT_TRUE(log.contains("Failed to capture image: BitBlt() error 8\n"));
}

TEST_F(DeviceFixture, DeviceThatClosedGivesEof) {
    FWave.config.buffers_before_close = 2;
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "4410"}}, &s), 0); // 25 ms buffers
    int packets = 0, r = 0;
    for (int i = 0; i < 50; ++i) {
        r = ReadPacket(s, pkt);
        av_packet_unref(pkt);
        if (r > 0)
            ++packets;
        else if (r != AVERROR(EAGAIN))
            break;
    }
    EXPECT_EQ(r, AVERROR_EOF);
    EXPECT_LE(packets, 2);
    EXPECT_TRUE(log.contains("waveIn device closed.\n"));
}

TEST_F(DeviceFixture, TeardownLogsNoClosedLine) {
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "4410"}}, &s), 0);
    ReadPacket(s, pkt);
    CloseAppInput(&s);
    EXPECT_TRUE(log.contains("waveIn device opened.\n"));
    EXPECT_FALSE(log.contains("waveIn device closed.\n"));
}

TEST_F(DeviceFixture, AudioOnlyStartsAtZeroAndStampsTheFirstSample) {
    FWave.config.latency_us = 5000;
    FWave.config.clock = &clock;
    SetCaptureClock(&clock);
    ASSERT_EQ(OpenDevice("audio=", {{"wavebufsize", "17640"}}, &s), 0); // 100 ms buffers
    std::int64_t prev = nextPts();
    EXPECT_EQ(prev, 0);
    for (int i = 0; i < 5; ++i) {
        std::int64_t pts = nextPts();
        EXPECT_NEAR(double(pts - prev), 100000.0, 1.0);
        prev = pts;
    }
}

TEST_F(DeviceFixture, FailedReadHeaderLeavesNothingBehind) {
    const int threads = CountEntries("/proc/self/task");
    const int fds = CountEntries("/proc/self/fd");
    struct TCase {
        const char* url;
        std::map<std::string, std::string> options;
        int result;
    };
    FWave.config.open_error = 6; // after the grab thread and the queue exist
    const TCase cases[] = {
        {"video=:audio=", {{"capture_flags", "0"}}, AVERROR(EIO)},
        {"video=", {{"framerate", "abc"}}, AVERROR(EINVAL)},
        {"video=", {{"video_size", "0x0"}}, AVERROR(EINVAL)},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(OpenDevice(c.url, c.options, &s), c.result) << c.url;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(FakeScreenSourcesAlive(), 0);
        EXPECT_EQ(FWave.alive.load(), 0);
    }
    FWave.config.open_error = 0;
    FWave.config.start_error = 7; // the device was open and its thread ran
    EXPECT_EQ(OpenDevice("video=:audio=", {{"capture_flags", "0"}}, &s), AVERROR(EIO));
    EXPECT_EQ(FWave.opened.load(), 1);
    EXPECT_EQ(FWave.alive.load(), 0);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
}

} // namespace
