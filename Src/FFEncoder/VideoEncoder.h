// The video encoder of a task: scales and converts each picture into the encoder's size and
// pixel format and encodes it at its slot of the output's frame rate.
#pragma once

#include "EncoderStage.h"

class TVideoEncoder : public TEncoderStage {
public:
    // Opens the encoder for the input stream (pictures of srcFmt, or of a format known only
    // from the first picture when AV_PIX_FMT_NONE) and adds its stream to the muxer.
    bool Open(const TOutputSpec& spec, const AVStream* ist, AVPixelFormat srcFmt, TMuxer& muxer,
              std::string& err);

    struct TPicture {
        const uint8_t* data[4] = {nullptr};
        int stride[4] = {0};
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
    };
    // Encodes a picture shown `us` microseconds after the output's start. A picture on the
    // slot of the one before it is dropped (counted).
    bool Encode(const TPicture& pic, int64_t us, std::string& err);
    // Drains the encoder at the end.
    bool Finish(std::string& err) { return Send(nullptr, err); }

    int64_t Dropped() const { return FDropped; }
    float Quality() const { return FQuality; }

private:
    bool Scaler(int width, int height, AVPixelFormat fmt, std::string& err);

    ffh::SwsPtr FSws;
    ffh::FramePtr FYuv;
    int64_t FLastPts = INT64_MIN;
    int64_t FDropped = 0;
};
