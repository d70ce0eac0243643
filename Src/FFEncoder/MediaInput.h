// The input of a task: a format of the application's own table (a capture device) or any
// libavformat input, opened with the options of its settings; its first video and first sound
// stream, decoders for those that need one, and the description shown to the user.
#pragma once

#include <memory>
#include <string>

#include "EncodeSettings.h"
#include "FFHandles.h"
#include "StreamDecoder.h"

struct TAppInputFormat;

class TMediaInput {
public:
    // False with the reason in err; nothing stays open then.
    bool Open(const TInputSettings& settings, std::string& err);

    AVFormatContext* Context() const { return FCtx.get(); }
    const std::string& Url() const { return FUrl; }
    const std::string& Description() const { return FDescription; }
    // A capture device of the application's table: endless, with a queue of grabbed packets.
    bool IsLive() const { return FAppFormat != nullptr; }
    // Microseconds, 0 when unknown or live.
    int64_t Duration() const;

    int VideoIndex() const { return FVideo; }
    int AudioIndex() const { return FAudio; }
    const AVStream* Stream(int index) const { return FCtx->streams[index]; }
    // The stream's decoder, or null when its packets are used as they come.
    TStreamDecoder* Decoder(int index);

    // The next packet of one of the input's streams: >= 0, AVERROR(EAGAIN) when nothing is
    // ready, AVERROR_EOF at the end, else the error.
    int Read(AVPacket* pkt);
    // From now on reads never wait: AVERROR(EAGAIN) when nothing is queued.
    void SetNonBlocking() { FCtx->flags |= AVFMT_FLAG_NONBLOCK; }
    // A capture device's timestamp of this moment in microseconds (what a packet grabbed now
    // would carry), or AV_NOPTS_VALUE when the input cannot tell.
    int64_t CaptureTimeUs() const;
    // Closes the input (a device stops grabbing).
    void Close();

private:
    struct TCtxClose {
        void operator()(AVFormatContext* p) const;
    };
    bool OpenApp(const TInputSettings& settings, const TAppInputFormat* fmt, std::string& err);
    bool OpenLibav(const TInputSettings& settings, AVDictionary** dict, std::string& err);
    bool ChooseStreams(std::string& err);

    std::unique_ptr<AVFormatContext, TCtxClose> FCtx;
    const TAppInputFormat* FAppFormat = nullptr;
    std::string FUrl;
    std::string FDescription;
    int FVideo = -1, FAudio = -1;
    std::unique_ptr<TStreamDecoder> FVideoDec, FAudioDec;
};

// The PCM sample format of a codec the input's sound may come in without a decoder.
bool PcmSampleFormat(AVCodecID id, AVSampleFormat& fmt);
