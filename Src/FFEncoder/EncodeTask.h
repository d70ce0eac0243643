// One conversion task of the encoder component: its input, its output (video and audio encoder,
// muxer), and the loop that reads the input's packets and routes them through the decoders and
// encoders into the file (run on the component's worker thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioEncoder.h"
#include "EncodeHost.h"
#include "FFEncoder.h"
#include "MediaInput.h"
#include "Muxer.h"
#include "PacketSink.h"
#include "VideoEncoder.h"

class TEncodeTask {
public:
    explicit TEncodeTask(int index) : FIndex(index) {}
    TEncodeTask(const TEncodeTask&) = delete;
    TEncodeTask& operator=(const TEncodeTask&) = delete;

    // On the caller's thread: opens the input. False with the reason in err.
    bool OpenInput(const std::string& url, const std::string& options, std::string& err);
    // On the caller's thread: opens the encoders, creates the file and writes its header. With
    // a sink the packets go there instead and no file is made (path names the container).
    bool SetOutput(const std::string& path, const std::string& options, std::string& err,
                   std::shared_ptr<IPacketSink> sink = nullptr);
    bool HasOutput() const { return FOut != nullptr; }
    const TDecoderInfo& Info() const { return FInfo; }
    void SetIndex(int index) { FIndex = index; }

    // On the worker: runs the conversion to its end and closes the file; fills the end report.
    void Run(IEncodeHost& host, TTerminateInfo& result);
    // On the worker, after Run: rewrites the closed file as a plain MP4 where that is due, then
    // lets the output go.
    void FinishOutput();

    // The most a stop takes from what a capture device has queued, in microseconds of media
    // after the newest packet read before the stop.
    static constexpr int64_t MaxStopBacklogUs = 3000000;

private:
    struct TOutput {
        TMuxer muxer;
        std::unique_ptr<TVideoEncoder> video;
        std::unique_ptr<TAudioEncoder> audio;
        std::shared_ptr<IPacketSink> sink;
    };
    // Tells the sink how far the input has been captured.
    void TellSinkCaptureTime();
    // The packet's pts in microseconds of the input's time line.
    int64_t PacketUs(const AVPacket* pkt) const;
    bool Route(AVPacket* pkt, std::string& err);
    bool RouteVideo(AVPacket* pkt, std::string& err);
    bool RouteAudio(AVPacket* pkt, std::string& err);
    bool EncodePicture(const TVideoEncoder::TPicture& pic, int64_t pts, std::string& err);
    bool EncodeSound(const uint8_t* const* data, int samples, int64_t pts, bool mayStart,
                     std::string& err);
    bool ReadLoop(IEncodeHost& host, AVPacket* pkt, std::string& failure);
    bool DrainQueued(AVPacket* pkt, std::string& failure);
    // Reads until the queue is empty, a picture stamped after stopUs (AV_NOPTS_VALUE: none), or
    // the newest packet read passes `limit`.
    bool DrainUntil(AVPacket* pkt, int64_t limit, int64_t stopUs, std::string& failure);
    bool AwaitLateSound(AVPacket* pkt, std::string& failure);
    bool DrainDecoders(std::string& failure);
    void ReportProgress(IEncodeHost& host, bool force);

    int FIndex;
    TDecoderInfo FInfo;
    std::unique_ptr<TMediaInput> FInput;
    std::unique_ptr<TOutput> FOut;
    int64_t FT0 = INT64_MIN;       // input time (us) that becomes 0 in the output
    int64_t FNewestUs = INT64_MIN; // input time (us) of the newest packet read

    struct TProgressClock {
        int64_t nextUs = 0;
        int64_t lastUs = 0;
        int64_t lastFrames = 0;
        int32_t fps = 0;
    } FProgress;
};
