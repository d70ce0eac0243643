// What the video and the audio encoder share: choosing the encoder the output asks for,
// opening it with a stream of the muxer, and passing every packet it makes to the muxer while
// counting them.
#pragma once

#include <cstdint>
#include <string>

#include "EncodeSettings.h"
#include "FFHandles.h"

class TMuxer;

// What an encoder supports, a list ending in its terminator (null: anything), read in the way
// of the libavcodec at hand.
const AVPixelFormat* SupportedPixFmts(const AVCodec* codec);
const AVSampleFormat* SupportedSampleFmts(const AVCodec* codec);
const int* SupportedRates(const AVCodec* codec);

class TEncoderStage {
public:
    const AVCodecContext* Context() const { return FCtx.get(); }
    int64_t PacketsWritten() const { return FPackets; }
    // End (microseconds) of the latest packet written.
    int64_t EndUs() const { return FEndUs; }

protected:
    // The encoder named `name`, or the container's default for the kind; null with the reason
    // when it is unknown, experimental without "-strict experimental", of the other kind, or
    // cannot be stored in the container. Allocates the codec context for it.
    const AVCodec* Choose(const std::string& name, AVMediaType type,
                          const TOutputSettings& settings, const TMuxer& muxer, std::string& err);
    // Opens the chosen encoder (its context filled in by the caller) and adds its stream. The
    // encoder's own options in `options` that it does not have are logged and left unused.
    bool OpenWithStream(const AVCodec* codec, TMuxer& muxer, std::string& err,
                        AVDictionary** options = nullptr);
    // Sends a frame (null: the end) and writes the packets that come out.
    bool Send(AVFrame* frame, std::string& err);
    // Opens `next` (its context filled in by the caller) and, once it is open, drains the
    // current encoder into the muxer and puts `next` in its place, on the same stream.
    bool ReplaceEncoder(ffh::CodecCtxPtr next, AVDictionary** options, std::string& err);

    ffh::CodecCtxPtr FCtx;

private:
    bool Drain(std::string& err);

    TMuxer* FMuxer = nullptr;
    int FStream = -1;
    ffh::PacketPtr FPkt;
    int64_t FPackets = 0;
    int64_t FEndUs = 0;

protected:
    float FQuality = 0; // the video encoder's last quantiser
};
