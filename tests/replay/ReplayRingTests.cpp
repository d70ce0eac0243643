// The ring on made-up packets: what it keeps, where a snapshot starts and ends, its memory bound
// and its clearing.
#include <string>

#include <gtest/gtest.h>

#include "ReplayRing.h"

namespace {

constexpr int kFps = 30;
constexpr int kGop = 2 * kFps; // a key frame every two seconds
constexpr int kFrameBytes = 4000;
constexpr int kSoundBytes = 400;

// An output context with a 30 fps video stream and a sound stream, as an encoder's muxer has.
struct TFakeOutput {
    AVFormatContext* ctx = nullptr;
    TFakeOutput() {
        avformat_alloc_output_context2(&ctx, nullptr, "matroska", nullptr);
        AVStream* v = avformat_new_stream(ctx, nullptr);
        v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codecpar->codec_id = AV_CODEC_ID_H264;
        v->time_base = AVRational{1, kFps};
        AVStream* a = avformat_new_stream(ctx, nullptr);
        a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codecpar->codec_id = AV_CODEC_ID_AAC;
        a->time_base = AVRational{1, 44100};
    }
    ~TFakeOutput() { avformat_free_context(ctx); }
};

// Feeds frame k (and the sound of its slot) into the ring.
void feedFrame(TReplayRing& ring, int k) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, kFrameBytes);
    p->stream_index = 0;
    p->pts = p->dts = k;
    p->duration = 1;
    p->flags = k % kGop == 0 ? AV_PKT_FLAG_KEY : 0;
    ASSERT_TRUE(ring.Put(p));
    av_packet_unref(p);
    av_new_packet(p, kSoundBytes);
    p->stream_index = 1;
    p->pts = p->dts = static_cast<int64_t>(k) * 44100 / kFps;
    p->duration = 44100 / kFps;
    p->flags = AV_PKT_FLAG_KEY;
    ASSERT_TRUE(ring.Put(p));
    av_packet_free(&p);
}

int64_t frameUs(int k) {
    return static_cast<int64_t>(k) * 1000000 / kFps;
}

TEST(ReplayRing, KeepsTheLastSecondsFromAKeyFrameWithinBoundedMemory) {
    for (const int keepS : {3, 15}) {
        SCOPED_TRACE(keepS);
        TFakeOutput out;
        TReplayRing ring(keepS * 1000000LL, INT64_MAX);
        std::string err;
        ASSERT_TRUE(ring.SetStreams(out.ctx, err)) << err;
        const int64_t perSecond = kFps * (kFrameBytes + kSoundBytes);
        int64_t peak = 0;
        // Ten times the seconds kept.
        const int frames = 10 * keepS * kFps;
        for (int k = 0; k < frames; ++k) {
            feedFrame(ring, k);
            peak = std::max(peak, ring.Bytes());
            if (k > keepS * kFps) {
                ASSERT_GE(ring.SpanUs(), keepS * 1000000LL) << "frame " << k;
                // Two seconds of a group, and one of slack for a late save.
                ASSERT_LT(ring.SpanUs(), (keepS + 3) * 1000000LL + frameUs(1)) << "frame " << k;
            }
        }
        EXPECT_LE(peak, (keepS + 3) * perSecond + perSecond / kFps);
        EXPECT_LE(peak, ReplayMemoryBound(keepS, 2, perSecond * 8, 0));

        // At a moment in the middle of the newest frames: from a key frame at most two seconds
        // before the seconds kept, up to the moment.
        const int pressFrame = frames - 10;
        TReplaySnapshot snap;
        ASSERT_TRUE(ring.Snapshot(frameUs(pressFrame), snap, err)) << err;
        ASSERT_EQ(snap.container, "matroska");
        ASSERT_EQ(snap.streams.size(), 2u);
        const AVPacket* first = snap.packets.front().get();
        EXPECT_EQ(first->stream_index, 0);
        EXPECT_TRUE(first->flags & AV_PKT_FLAG_KEY);
        const int64_t firstK = first->pts;
        EXPECT_LE(firstK, pressFrame - keepS * kFps);
        EXPECT_GT(firstK, pressFrame - (keepS + 2) * kFps);
        int64_t lastVideo = -1;
        for (const RingPacketPtr& p : snap.packets)
            if (p->stream_index == 0)
                lastVideo = p->pts;
        EXPECT_EQ(lastVideo, pressFrame - 1);
    }
}

TEST(ReplayRing, TheByteCapDropsOldGroupsAndClearFreesEverything) {
    TFakeOutput out;
    const int64_t cap = 3 * kGop * kFrameBytes; // about six seconds
    TReplayRing ring(60 * 1000000LL, cap);
    std::string err;
    ASSERT_TRUE(ring.SetStreams(out.ctx, err)) << err;
    for (int k = 0; k < 30 * kFps; ++k) {
        feedFrame(ring, k);
        ASSERT_LE(ring.Bytes(), cap + kGop * (kFrameBytes + kSoundBytes)) << "frame " << k;
    }
    EXPECT_GE(ring.SpanUs(), 4 * 1000000LL);
    TReplaySnapshot snap;
    ASSERT_TRUE(ring.Snapshot(INT64_MAX, snap, err)) << err;
    EXPECT_TRUE(snap.packets.front()->flags & AV_PKT_FLAG_KEY);

    ring.Clear();
    EXPECT_EQ(ring.Bytes(), 0);
    EXPECT_EQ(ring.SpanUs(), 0);
    // The snapshot taken before the clearing keeps its own references.
    ASSERT_NE(snap.packets.front()->buf, nullptr);
    EXPECT_EQ(snap.packets.front()->size, kFrameBytes);
    EXPECT_FALSE(ring.Snapshot(INT64_MAX, snap, err));
    EXPECT_EQ(err, "The replay holds nothing yet");
    feedFrame(ring, 30 * kFps + 1); // not a key frame: nothing to save from yet
    EXPECT_FALSE(ring.Snapshot(INT64_MAX, snap, err));
    feedFrame(ring, 16 * kGop); // a key frame
    ASSERT_TRUE(ring.Snapshot(INT64_MAX, snap, err)) << err;
    EXPECT_EQ(snap.packets.front()->pts, 16 * kGop);
}

TEST(ReplayRing, MemoryBoundGrowsWithTheSecondsAndTheBitrate) {
    EXPECT_EQ(ReplayMemoryBound(15, 2, 1000000, 128000), 18 * 1128000 / 8 * 3 / 2);
    EXPECT_GT(ReplayMemoryBound(120, 2, 1000000, 128000),
              ReplayMemoryBound(60, 2, 1000000, 128000));
    EXPECT_GT(ReplayMemoryBound(30, 2, 8000000, 128000), ReplayMemoryBound(30, 2, 1000000, 128000));
}

} // namespace
