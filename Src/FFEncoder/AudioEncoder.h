// The audio encoder of a task: resamples the sound into the encoder's rate, layout and sample
// format, follows the packets' timestamps (the sound card's clock drifts against the clock that
// stamps them; sound already on that clock is only placed by them), cuts what comes before the
// output's start and hands the encoder frames of its frame size.
#pragma once

#include "EncoderStage.h"

class TAudioEncoder : public TEncoderStage {
public:
    struct TSource {
        AVSampleFormat format = AV_SAMPLE_FMT_S16;
        int rate = 0;
        int channels = 0;
        const AVChannelLayout* layout = nullptr; // null: the default layout for `channels`
        // The stamps follow the samples on the capture clock already (a capture device's mix):
        // the sound is not stretched, only its gaps are bridged.
        bool onCaptureClock = false;
    };
    // Opens the encoder for sound of `src` and adds its stream to the muxer.
    bool Open(const TOutputSettings& settings, const TSource& src, TMuxer& muxer, std::string& err);

    // Converts `samples` samples whose first one belongs `startUs` microseconds after the
    // output's start, and encodes every whole frame.
    bool Convert(const uint8_t* const* data, int samples, int64_t startUs, std::string& err);
    // Sound from `endUs` (microseconds after the output's start) on is left out from now on.
    void SetEndUs(int64_t endUs);
    // Takes the resampler's tail, encodes the rest as a short frame and drains the encoder.
    bool Finish(std::string& err);

    bool Started() const { return FStarted; }
    // End (microseconds after the output's start) of the sound taken so far.
    int64_t TakenEndUs() const;

private:
    bool Resample(const uint8_t* const* data, int samples, std::string& err);
    bool EncodeFifo(bool flush, std::string& err);
    // Encodes FNext samples of silence ahead of the first sound, which then starts at FNext.
    bool PadSilence(std::string& err);

    ffh::SwrPtr FSwr;
    ffh::FifoPtr FFifo;
    ffh::FramePtr FFrame;
    int FInRate = 0;
    bool FStarted = false;
    int64_t FNext = 0;        // output sample position of the fifo's first sample
    int64_t FEnd = INT64_MAX; // output sample position where the sound ends (SetEndUs)
};
