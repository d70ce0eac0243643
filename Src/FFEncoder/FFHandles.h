// Owning handles for the libav objects of the encoder, the error text of an AVERROR code, and the
// encoder's log context. Every libav object the encoder allocates lives in one of these, so that
// any early return frees what was made so far.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffh {

struct TCodecCtxFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct TFrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TSwsFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct TSwrFree {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct TFifoFree {
    void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
struct TDictFree {
    void operator()(AVDictionary* p) const { av_dict_free(&p); }
};
struct TBufferUnref {
    void operator()(AVBufferRef* p) const { av_buffer_unref(&p); }
};
// An input opened by avformat_open_input.
struct TInputCtxClose {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// An output context: closes its file (when open) and frees it.
struct TOutputCtxFree {
    void operator()(AVFormatContext* p) const {
        if (p->pb)
            avio_closep(&p->pb);
        avformat_free_context(p);
    }
};

using CodecCtxPtr = std::unique_ptr<AVCodecContext, TCodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, TFifoFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, TBufferUnref>;
using InputCtxPtr = std::unique_ptr<AVFormatContext, TInputCtxClose>;
using OutputCtxPtr = std::unique_ptr<AVFormatContext, TOutputCtxFree>;

// A dictionary filled through Slot() (av_dict_set(d.Slot(), ...)) and freed at scope end.
class TDict {
public:
    TDict() = default;
    TDict(const TDict&) = delete;
    TDict& operator=(const TDict&) = delete;
    ~TDict() { av_dict_free(&FDict); }
    AVDictionary** Slot() { return &FDict; }
    AVDictionary* Get() const { return FDict; }

private:
    AVDictionary* FDict = nullptr;
};

std::string ErrText(int err);

// The context the encoder logs with: its lines read "[FFEncoder @ ...]".
void* LogCtx();

constexpr AVRational kMicroseconds{1, 1000000};

// A stream's time base, microseconds when it has none.
AVRational StreamTimeBase(const AVStream* st);
// A video stream's frame rate (average, else real, else 25).
AVRational StreamFrameRate(const AVStream* st);
// The rate a video stream's frames come at (real, else StreamFrameRate): a file's average
// rate is only an estimate from its length.
AVRational StreamBaseRate(const AVStream* st);

} // namespace ffh
