#include "VideoEncoder.h"

#include <algorithm>
#include <cmath>

#include "Muxer.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

bool TVideoEncoder::Open(const TOutputSpec& spec, const AVStream* ist, AVPixelFormat srcFmt,
                         TMuxer& muxer, std::string& err) {
    const AVCodec* codec = Choose(spec.videoCodec, AVMEDIA_TYPE_VIDEO, spec, muxer, err);
    if (!codec)
        return false;
    AVCodecContext* enc = FCtx.get();
    enc->width = spec.width > 0 ? spec.width : ist->codecpar->width;
    enc->height = spec.height > 0 ? spec.height : ist->codecpar->height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    if (const AVPixelFormat* fmts = SupportedPixFmts(codec)) {
        bool has = false;
        for (const AVPixelFormat* f = fmts; *f != AV_PIX_FMT_NONE; ++f)
            has |= *f == AV_PIX_FMT_YUV420P;
        if (!has)
            enc->pix_fmt = fmts[0];
    }
    // MPEG-4 caps the time base's denominator at 65535: 30000/1001 is fine, microseconds are
    // not, so the time base is one frame (approximated when needed).
    const AVRational rate = ffh::StreamBaseRate(ist);
    int num = 0, den = 0;
    av_reduce(&num, &den, rate.den, rate.num, 65535);
    enc->time_base = AVRational{num, den};
    enc->framerate = av_inv_q(enc->time_base);
    enc->gop_size = std::max(1, static_cast<int>(std::lround(av_q2d(enc->framerate))));
    enc->max_b_frames = 0;
    enc->bit_rate = spec.videoBitrate > 0 ? spec.videoBitrate : 1000000;
    if (!OpenWithStream(codec, muxer, err))
        return false;
    if (srcFmt != AV_PIX_FMT_NONE &&
        !Scaler(ist->codecpar->width, ist->codecpar->height, srcFmt, err))
        return false;
    FYuv.reset(av_frame_alloc());
    if (!FYuv) {
        err = "Out of memory";
        return false;
    }
    FYuv->format = enc->pix_fmt;
    FYuv->width = enc->width;
    FYuv->height = enc->height;
    if (av_frame_get_buffer(FYuv.get(), 0) < 0) {
        err = "Out of memory";
        return false;
    }
    return true;
}

bool TVideoEncoder::Scaler(int width, int height, AVPixelFormat fmt, std::string& err) {
    const AVCodecContext* enc = FCtx.get();
    // Same size: a conversion without scaling, exact and cheap; otherwise bilinear.
    const bool same = width == enc->width && height == enc->height;
    const int flags = same ? SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT : SWS_BILINEAR;
    SwsContext* sws =
        sws_getCachedContext(FSws.release(), width, height, fmt, enc->width, enc->height,
                             enc->pix_fmt, flags, nullptr, nullptr, nullptr);
    FSws.reset(sws);
    if (!sws) {
        err = std::string("Cannot convert ") +
              (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") + " to " +
              av_get_pix_fmt_name(enc->pix_fmt);
        return false;
    }
    return true;
}

bool TVideoEncoder::Encode(const TPicture& pic, int64_t us, std::string& err) {
    const int64_t pts =
        av_rescale_q_rnd(us, ffh::kMicroseconds, FCtx->time_base, AV_ROUND_NEAR_INF);
    if (pts <= FLastPts || pts < 0) {
        // Two frames on one slot of the output's frame rate: the later one goes.
        ++FDropped;
        return true;
    }
    FLastPts = pts;
    if (pic.format == AV_PIX_FMT_NONE || !Scaler(pic.width, pic.height, pic.format, err))
        return err.empty();
    if (av_frame_make_writable(FYuv.get()) < 0) {
        err = "Out of memory";
        return false;
    }
    sws_scale(FSws.get(), pic.data, pic.stride, 0, pic.height, FYuv->data, FYuv->linesize);
    FYuv->pts = pts;
    return Send(FYuv.get(), err);
}
