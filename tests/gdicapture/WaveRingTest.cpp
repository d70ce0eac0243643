// The wave-in buffer ring that the PulseAudio devices and the fake ones share: filling in order,
// reset, the end of the device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/def.h>

#include "WaveRing.h"

namespace {

struct TCall {
    unsigned msg;
    int buffer; // index of the header, -1 for none
    std::uint32_t bytes;
    std::uint32_t flags;
    std::vector<std::uint8_t> data;
};

class WaveRingFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLength = 8;

    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            FHdr[i].data = FBuf[i];
            FHdr[i].buffer_length = kLength;
            FHdr[i].latency_us = 99;
            FHdr[i].done_time_us = 99;
            ASSERT_EQ(FRing.Prepare(&FHdr[i]), 0);
        }
    }
    void TearDown() override { StopServing(); }

    static void Callback(IWaveIn*, unsigned msg, void* instance, TWaveHdr* hdr) {
        auto* self = static_cast<WaveRingFixture*>(instance);
        TCall call{msg, -1, 0, 0, {}};
        if (hdr) {
            call.buffer = int(hdr - self->FHdr);
            call.bytes = hdr->bytes_recorded;
            call.flags = hdr->flags;
            call.data.assign(hdr->data, hdr->data + hdr->bytes_recorded);
        }
        std::lock_guard lock(self->FCallsLock);
        self->FCalls.push_back(call);
    }
    std::vector<TCall> Calls() {
        std::lock_guard lock(FCallsLock);
        return FCalls;
    }
    void AddAll() {
        for (TWaveHdr& hdr : FHdr)
            ASSERT_EQ(FRing.Add(&hdr), 0);
    }
    // The capture thread's part of a reset, as a device's loop does it between writes.
    void ServeResets() {
        FServer = std::thread([this] {
            while (!FStopServer.load()) {
                FRing.ServeReset();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void StopServing() {
        FStopServer.store(true);
        if (FServer.joinable())
            FServer.join();
    }
    int Write(std::vector<std::uint8_t> bytes) {
        return FRing.Write(bytes.data(), bytes.size(), [this](TWaveHdr*, std::size_t consumed) {
            FConsumed.push_back(consumed);
        });
    }

    TWaveFormat FFormat{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8};
    TWaveRing FRing{nullptr, FFormat, &WaveRingFixture::Callback, this};
    std::uint8_t FBuf[4][kLength] = {};
    TWaveHdr FHdr[4];
    std::vector<std::size_t> FConsumed;
    std::mutex FCallsLock;
    std::vector<TCall> FCalls;
    std::atomic<bool> FStopServer{false};
    std::thread FServer;
};

TEST_F(WaveRingFixture, FillsTheBuffersInOrderAcrossWrites) {
    FRing.Starting();
    FRing.Open();
    AddAll();
    EXPECT_FALSE(FRing.Accepting());
    EXPECT_EQ(Write({1, 2, 3}), 0); // not started: lost
    ASSERT_EQ(FRing.Start(), 0);
    EXPECT_TRUE(FRing.Accepting());
    EXPECT_EQ(Write({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 1);
    EXPECT_EQ(Write({12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}), 2);
    // A hole is recorded as silence.
    EXPECT_EQ(
        FRing.Write(nullptr, 6,
                    [this](TWaveHdr*, std::size_t consumed) { FConsumed.push_back(consumed); }),
        1);
    EXPECT_EQ(FConsumed, (std::vector<std::size_t>{8, 4, 12, 6}));
    const std::vector<TCall> calls = Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].msg, WIM_OPEN);
    const std::vector<std::vector<std::uint8_t>> want = {
        {0, 1, 2, 3, 4, 5, 6, 7},
        {8, 9, 10, 11, 12, 13, 14, 15},
        {16, 17, 18, 19, 20, 21, 22, 23},
        {24, 25, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    };
    for (int i = 0; i < 4; ++i) {
        const TCall& c = calls[size_t(i) + 1];
        EXPECT_EQ(c.msg, WIM_DATA);
        EXPECT_EQ(c.buffer, i);
        EXPECT_EQ(c.bytes, kLength);
        EXPECT_EQ(c.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(c.data, want[size_t(i)]);
    }
    EXPECT_FALSE(FRing.Accepting()); // every buffer came back; what follows is lost
    EXPECT_EQ(Write({7, 7, 7}), 0);
    EXPECT_EQ(Calls().size(), 5u);
}

TEST_F(WaveRingFixture, ResetHandsBackEveryQueuedBufferWithWhatItHolds) {
    FRing.Starting();
    AddAll();
    ASSERT_EQ(FRing.Start(), 0);
    ASSERT_EQ(Write({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 1);
    ServeResets();
    EXPECT_EQ(FRing.Reset(nullptr), 0);
    StopServing();
    std::vector<TCall> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::uint32_t held[] = {8, 3, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[size_t(i)].buffer, i);
        EXPECT_EQ(calls[size_t(i)].bytes, held[i]);
        EXPECT_EQ(calls[size_t(i)].flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(FHdr[i].latency_us, i == 0 ? 99 : 0); // the reset's have no time of their own
    }
    EXPECT_EQ(calls[1].data, (std::vector<std::uint8_t>{8, 9, 10}));
    // Stopped: nothing is recorded until the next start, which begins a fresh buffer.
    EXPECT_EQ(FRing.Add(&FHdr[1]), 0);
    EXPECT_EQ(Write({1, 2}), 0);
    ASSERT_EQ(FRing.Start(), 0);
    EXPECT_EQ(Write({20, 21, 22, 23, 24, 25, 26, 27}), 1);
    EXPECT_EQ(Calls().back().data, (std::vector<std::uint8_t>{20, 21, 22, 23, 24, 25, 26, 27}));
}

TEST_F(WaveRingFixture, ResetWithoutACaptureThreadJustEmptiesTheQueue) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "after the end" : "before the start");
        if (ended) {
            FRing.Starting();
            FRing.End();
        } else {
            AddAll();
            ASSERT_EQ(FRing.Start(), 0);
        }
        EXPECT_EQ(FRing.Reset(nullptr), 0);
        EXPECT_FALSE(FRing.Accepting());
        for (const TCall& c : Calls())
            EXPECT_NE(c.msg, WIM_DATA);
    }
}

TEST_F(WaveRingFixture, ResetThatNobodyAnswersTimesOut) {
    FRing.Starting();
    AddAll();
    int woken = 0;
    EXPECT_EQ(FRing.Reset([&] { ++woken; }), PA_ERR_TIMEOUT);
    EXPECT_EQ(woken, 1);
}

TEST_F(WaveRingFixture, EndClosesAndRefusesBuffers) {
    TWaveHdr unprepared;
    unprepared.data = FBuf[0];
    unprepared.buffer_length = kLength;
    EXPECT_EQ(FRing.Add(&unprepared), PA_ERR_INVALID);
    TWaveHdr empty;
    EXPECT_EQ(FRing.Prepare(&empty), PA_ERR_INVALID);
    FRing.Starting();
    AddAll();
    FRing.End();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].msg, WIM_CLOSE);
    EXPECT_EQ(FRing.Add(&FHdr[0]), PA_ERR_BADSTATE);
    EXPECT_EQ(FRing.Start(), PA_ERR_BADSTATE);
    EXPECT_EQ(Write({1, 2, 3}), 0);
}

} // namespace
