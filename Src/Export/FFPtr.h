// Owners of the FFmpeg objects the export code uses, so that every exit path frees them.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kvc::exp {

struct TInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct TOutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct TCodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TGraphCloser {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct TSwsCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct TSwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct TFifoCloser {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using TInputPtr = std::unique_ptr<AVFormatContext, TInputCloser>;
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputCloser>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecCloser>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameCloser>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketCloser>;
using TGraphPtr = std::unique_ptr<AVFilterGraph, TGraphCloser>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsCloser>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrCloser>;
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoCloser>;

} // namespace kvc::exp
