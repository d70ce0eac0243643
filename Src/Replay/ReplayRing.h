// The encoded packets of the last seconds of a replay, in memory. Video packets come in groups
// that each begin at a key frame (without video the sound is grouped by the second; with video
// the sound is kept beside the groups by its time, as an encoder with a look-ahead hands the
// pictures over later than the sound of the same moment); whole groups are
// dropped from the front once the group after them still reaches back far enough (with a second
// more for a save whose moment the encoder has run past), so that a save starts at a key frame
// at most one group before the seconds asked for. A cap on
// the bytes held drops groups too, whatever their age. Put runs on the encoder's worker,
// everything else on any thread: one lock guards the ring.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PacketSink.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

struct TCodecParFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParPtr = std::unique_ptr<AVCodecParameters, TCodecParFree>;
struct TRingPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using RingPacketPtr = std::unique_ptr<AVPacket, TRingPacketFree>;

struct TReplayStream {
    CodecParPtr par;
    AVRational timeBase{1, 1000000};
};

// What a save writes: the streams and the packets from the first key frame on, oldest first.
struct TReplaySnapshot {
    std::string container; // the output format's name ("mp4", "matroska")
    std::vector<TReplayStream> streams;
    std::vector<RingPacketPtr> packets;
};

class TReplayRing : public IPacketSink {
public:
    // Keeps at least keepUs of the newest media (plus up to one group more), and never more
    // than maxBytes of packets.
    TReplayRing(int64_t keepUs, int64_t maxBytes);
    TReplayRing(const TReplayRing&) = delete;
    TReplayRing& operator=(const TReplayRing&) = delete;
    virtual ~TReplayRing() = default;

    // IPacketSink.
    bool SetStreams(const AVFormatContext* output, std::string& err) override;
    bool Put(const AVPacket* pkt) override;
    void CapturedUpTo(int64_t outputUs) override;

    // The packets decoded before endUs (output time, microseconds; INT64_MAX: up to the newest),
    // from the newest key frame at least the seconds kept before endUs (or the first one), as new
    // references. False with the reason when there is nothing to save or no memory for the copy.
    bool Snapshot(int64_t endUs, TReplaySnapshot& out, std::string& err) const;
    // The output time of the wall-clock moment nowUs (av_gettime_relative), from the newest
    // capture time the encoder told; INT64_MAX when it told none yet.
    int64_t OutputTimeAt(int64_t nowUs) const;
    // Waits (at most timeoutMs) until a packet of every stream stamped at or after endUs has
    // come; true when they have.
    bool WaitForPacketsUntil(int64_t endUs, int timeoutMs) const;
    // Drops every packet (the streams stay).
    void Clear();

    int64_t Bytes() const;
    // From the first kept packet to the end of the newest, microseconds.
    int64_t SpanUs() const;
    int64_t KeepUs() const { return FKeepUs; }

    struct TEntry {
        RingPacketPtr pkt;
        int64_t us;  // pts in microseconds of the output
        int64_t dts; // dts in microseconds (the cut at a save follows the decoding order)
    };

private:
    struct TGroup {
        int64_t startUs;
        std::vector<TEntry> entries;
    };
    void TrimLocked();
    // The stream grouped by key frames: the video, else the first stream.
    bool Grouped(int stream) const { return FVideo >= 0 ? stream == FVideo : true; }

    const int64_t FKeepUs;
    const int64_t FMaxBytes;
    mutable std::mutex FLock;
    mutable std::condition_variable FArrived;
    std::string FContainer;
    std::vector<AVRational> FTimeBases;
    std::vector<CodecParPtr> FPars;
    // Per stream, the end of the newest packet in decoding order (us): every packet decoded
    // before it has come.
    std::vector<int64_t> FNewestByStream;
    int FVideo = -1;
    std::deque<TGroup> FGroups;
    std::deque<TEntry> FSide; // the packets of the other streams, oldest first
    int64_t FBytes = 0;
    int64_t FNewestUs = INT64_MIN;
    int64_t FCapturedUs = INT64_MIN; // output time the input was captured up to
    int64_t FCapturedWallUs = 0;     // when that was told (av_gettime_relative)
};

// The bytes a ring of keepS seconds holds at most for these bitrates (bit/s), with the group
// of key frames beyond the seconds and a margin for the encoder's swings.
int64_t ReplayMemoryBound(int keepS, int keyIntervalS, int64_t videoBitrate, int64_t audioBitrate);
