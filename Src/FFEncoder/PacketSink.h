// Where an output's encoded packets go instead of a file (a replay keeps them in memory). The
// output's container still chooses what the encoders write (global headers, allowed codecs), so
// the packets can be muxed into such a file later.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

class IPacketSink {
public:
    // Before the first packet, on the thread that sets the output up: the output's streams
    // (parameters and time bases) and its container. False with the reason in err.
    virtual bool SetStreams(const AVFormatContext* output, std::string& err) = 0;
    // On the worker: one encoded packet, stream_index set and timestamps in that stream's time
    // base. The sink takes a reference of its own. False when it cannot keep it (out of memory).
    virtual bool Put(const AVPacket* pkt) = 0;
    // On the worker, now and then: how far the input has been captured, in microseconds of the
    // output's time line, so that a moment of the wall clock can be found among the packets.
    virtual void CapturedUpTo(int64_t outputUs) = 0;

protected:
    ~IPacketSink() = default;
};
