// The video encoder of a task: scales and converts each picture into the encoder's size and
// pixel format and encodes it at its slot of the output's frame rate. A VA-API encoder
// ("h264_vaapi") is tried on the render nodes once when the encoder opens; where none answers,
// the task encodes with libx264 instead and logs one line saying why.
//
// A libx264 encoder of a recording whose settings name faster presets to step to measures its
// own pace in the first seconds and, when it does not keep up, goes on with a faster preset
// (TPresetStep), once, with one log line: the encoder is drained and a new one continues the
// stream (without B-frames, so that the time stamps go on rising; its parameter sets are repeated
// before its key frames).
//
// Threads: not thread-safe. Open runs on the thread that sets the task up (the encoder
// component's); Encode, Finish and the readers (Dropped, TakenEndUs, Quality) then run on the
// task's worker only, which starts after the set-up.
#pragma once

#include <memory>
#include <vector>

#include "EncoderStage.h"
#include "PresetStep.h"

class TVideoEncoder : public TEncoderStage {
public:
    // Opens the encoder for the input stream (pictures of srcFmt, or of a format known only
    // from the first picture when AV_PIX_FMT_NONE) and adds its stream to the muxer.
    bool Open(const TOutputSettings& settings, const AVStream* ist, AVPixelFormat srcFmt,
              TMuxer& muxer, std::string& err);

    struct TPicture {
        const uint8_t* data[4] = {nullptr};
        int stride[4] = {0};
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        // The reference-counted buffer holding the planes, when there is one: the converter
        // then works on several threads, reading the picture in place.
        AVBufferRef* buf = nullptr;
    };
    // Encodes a picture shown `us` microseconds after the output's start. A picture on the
    // slot of the one before it is dropped (counted).
    bool Encode(const TPicture& pic, int64_t us, std::string& err);
    // Drains the encoder at the end.
    bool Finish(std::string& err) { return Send(nullptr, err); }

    int64_t Dropped() const { return FDropped; }
    // End (microseconds after the output's start) of the last picture taken, 0 before the first:
    // its slot's end, whether or not the encoder has written it yet.
    int64_t TakenEndUs() const;
    float Quality() const { return FQuality; }

private:
    void Configure(const TOutputSettings& settings, const AVStream* ist);
    bool OpenSoftware(const AVCodec* codec, const TOutputSettings& settings, TMuxer& muxer,
                      std::string& err);
    bool OpenHardware(const AVCodec* codec, const TOutputSettings& settings, TMuxer& muxer,
                      std::string& why);
    bool Scaler(int width, int height, AVPixelFormat fmt, std::string& err);
    // Tells the preset step how long the picture at `us` took since `startUs`; steps when due.
    bool MeasurePace(int64_t us, int64_t startUs, std::string& err);
    bool StepPreset(const std::string& preset, std::string& err);
    // Converts pic into FYuv.
    bool Convert(const TPicture& pic, std::string& err);

    ffh::SwsPtr FSws;
    int FSrcWidth = 0, FSrcHeight = 0;
    AVPixelFormat FSrcFmt = AV_PIX_FMT_NONE;
    ffh::FramePtr FSrc;       // the picture to convert, as a frame that refers to its buffer
    ffh::FramePtr FYuv;       // the converted picture (in memory)
    ffh::BufferPtr FHwFrames; // a VA-API encoder's pool of surfaces; null otherwise
    AVPixelFormat FScaleFmt = AV_PIX_FMT_NONE; // what the scaler converts into
    int64_t FLastPts = INT64_MIN;
    int64_t FDropped = 0;
    std::unique_ptr<TPresetStep> FStep;      // null: the preset stays
    std::vector<TOptionValue> FCodecOptions; // the encoder's own options, for a new one
};

// The clock (microseconds) the encoder measures its own pace with; tests set a fake one (null:
// the real one). Set it before an encoder opens.
void SetVideoEncoderClock(int64_t (*clock)());

// The VA-API render nodes ("renderD*") of the render node folder, sorted.
std::vector<std::string> RenderNodes();
// The folder RenderNodes looks in, "/dev/dri" unless set (tests point it elsewhere; set it
// before any encoder opens).
void SetRenderNodeFolder(const std::string& folder);
