#include "VideoEncoder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Muxer.h"
#include "RgbToYuv.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

std::string& renderNodeFolder() {
    static std::string folder = "/dev/dri";
    return folder;
}

int64_t (*paceClock)() = nullptr;

int64_t paceNow() {
    return paceClock ? paceClock() : av_gettime_relative();
}

bool isVaapi(const AVCodec* codec) {
    const std::string name = codec->name;
    return name.size() > 6 && name.compare(name.size() - 6, 6, "_vaapi") == 0;
}

void fillCodecOptions(const TOutputSettings& settings, ffh::TDict& opts) {
    for (const TOptionValue& o : settings.videoCodecOptions)
        av_dict_set(opts.Slot(), o.name.c_str(), o.value.c_str(), 0);
}

} // namespace

std::vector<std::string> RenderNodes() {
    namespace fs = std::filesystem;
    std::vector<std::string> nodes;
    std::error_code ec;
    for (fs::directory_iterator it(renderNodeFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0)
            nodes.push_back(it->path().string());
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

void SetRenderNodeFolder(const std::string& folder) {
    renderNodeFolder() = folder;
}

void SetVideoEncoderClock(int64_t (*clock)()) {
    paceClock = clock;
}

void TVideoEncoder::Configure(const TOutputSettings& settings, const AVStream* ist) {
    AVCodecContext* enc = FCtx.get();
    enc->width = settings.width > 0 ? settings.width : ist->codecpar->width;
    enc->height = settings.height > 0 ? settings.height : ist->codecpar->height;
    // MPEG-4 caps the time base's denominator at 65535: 30000/1001 is fine, microseconds are
    // not, so the time base is one frame (approximated when needed).
    const AVRational rate = ffh::StreamBaseRate(ist);
    int num = 0, den = 0;
    av_reduce(&num, &den, rate.den, rate.num, 65535);
    enc->time_base = AVRational{num, den};
    enc->framerate = av_inv_q(enc->time_base);
    enc->gop_size = settings.gopSize > 0
                        ? settings.gopSize
                        : std::max(1, static_cast<int>(std::lround(av_q2d(enc->framerate))));
    enc->bit_rate = settings.videoBitrate > 0 ? settings.videoBitrate : 1000000;
    if (settings.maxRate > 0)
        enc->rc_max_rate = settings.maxRate;
    if (settings.bufferSize > 0)
        enc->rc_buffer_size = static_cast<int>(std::min<long long>(settings.bufferSize, INT32_MAX));
}

bool TVideoEncoder::OpenSoftware(const AVCodec* codec, const TOutputSettings& settings,
                                 TMuxer& muxer, std::string& err) {
    AVCodecContext* enc = FCtx.get();
    const AVPixelFormat wanted = settings.pixelFormat >= 0
                                     ? static_cast<AVPixelFormat>(settings.pixelFormat)
                                     : AV_PIX_FMT_YUV420P;
    enc->pix_fmt = wanted;
    if (const AVPixelFormat* fmts = SupportedPixFmts(codec)) {
        bool has = false;
        for (const AVPixelFormat* f = fmts; *f != AV_PIX_FMT_NONE; ++f)
            has |= *f == wanted;
        if (!has && settings.pixelFormat >= 0) {
            err = std::string("The encoder \"") + codec->name + "\" cannot encode " +
                  av_get_pix_fmt_name(wanted);
            return false;
        }
        if (!has)
            enc->pix_fmt = fmts[0];
    }
    FScaleFmt = enc->pix_fmt;
    // libx264 runs on every core (its own frame threads, at almost no cost in quality). MPEG-4
    // can only split each picture into slices, which costs about 2 dB on screen content, so it
    // does that only above the pixel rate one core encodes in time (1920x1080 at 30 fps).
    // Either way each picture is handed over and taken back on this thread.
    const double pixelRate = double(enc->width) * enc->height * av_q2d(enc->framerate);
    const bool x264 = std::string(codec->name) == "libx264";
    enc->thread_count = x264 || pixelRate > 1920.0 * 1080 * 30 * 1.01 ? 0 : 1;
    ffh::TDict opts;
    fillCodecOptions(settings, opts);
    if (!OpenWithStream(codec, muxer, err, opts.Slot()))
        return false;
    if (x264 && !settings.presetSteps.empty()) {
        std::string preset = "medium"; // libx264's own
        for (const TOptionValue& o : settings.videoCodecOptions)
            if (o.name == "preset")
                preset = o.value;
        FStep = std::make_unique<TPresetStep>(preset, settings.presetSteps, av_q2d(enc->framerate));
        FCodecOptions = settings.videoCodecOptions;
    }
    return true;
}

bool TVideoEncoder::MeasurePace(int64_t us, int64_t startUs, std::string& err) {
    if (!FStep || FStep->Decided())
        return true;
    const std::string step = FStep->Took(us, paceNow() - startUs);
    return step.empty() || StepPreset(step, err);
}

bool TVideoEncoder::StepPreset(const std::string& preset, std::string& err) {
    const AVCodecContext* cur = FCtx.get();
    ffh::CodecCtxPtr next(avcodec_alloc_context3(cur->codec));
    if (!next) {
        err = "Out of memory";
        return false;
    }
    AVCodecContext* n = next.get();
    n->width = cur->width;
    n->height = cur->height;
    n->sample_aspect_ratio = cur->sample_aspect_ratio;
    n->pix_fmt = cur->pix_fmt;
    n->time_base = cur->time_base;
    n->framerate = cur->framerate;
    n->gop_size = cur->gop_size;
    n->bit_rate = cur->bit_rate;
    n->rc_max_rate = cur->rc_max_rate;
    n->rc_buffer_size = cur->rc_buffer_size;
    n->thread_count = cur->thread_count;
    n->strict_std_compliance = cur->strict_std_compliance;
    // In-band parameter sets (the container's copy describes the first encoder's stream), and
    // no B-frames: the first time stamps of a B-frame encoder would go back before the last
    // ones of the encoder it follows.
    n->flags = cur->flags & ~AV_CODEC_FLAG_GLOBAL_HEADER;
    n->max_b_frames = 0;
    ffh::TDict opts;
    for (const TOptionValue& o : FCodecOptions)
        if (o.name != "preset")
            av_dict_set(opts.Slot(), o.name.c_str(), o.value.c_str(), 0);
    av_dict_set(opts.Slot(), "preset", preset.c_str(), 0);
    const double capacity = FStep->Capacity();
    const double fps = av_q2d(cur->framerate);
    if (!ReplaceEncoder(std::move(next), opts.Slot(), err))
        return false;
    av_log(ffh::LogCtx(), AV_LOG_WARNING,
           "The video encoder takes %.1f pictures a second at %dx%d, fewer than the %.3g the "
           "recording has: the rest is encoded with the faster preset \"%s\"\n",
           capacity, FCtx->width, FCtx->height, fps, preset.c_str());
    return true;
}

// Opens a VA-API encoder on the first render node that answers, with a pool of surfaces the
// converted pictures are uploaded into. False with the reason in `why` (nothing added to the
// muxer then).
bool TVideoEncoder::OpenHardware(const AVCodec* codec, const TOutputSettings& settings,
                                 TMuxer& muxer, std::string& why) {
    const std::vector<std::string> nodes = RenderNodes();
    if (nodes.empty()) {
        why = "no render node in " + renderNodeFolder();
        return false;
    }
    AVBufferRef* raw = nullptr;
    int ret = AVERROR(ENODEV);
    for (const std::string& node : nodes)
        if ((ret = av_hwdevice_ctx_create(&raw, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr,
                                          0)) >= 0)
            break;
    if (ret < 0) {
        why = "no render node answers (" + ffh::ErrText(ret) + ")";
        return false;
    }
    ffh::BufferPtr device(raw);
    ffh::BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) {
        why = "out of memory";
        return false;
    }
    AVCodecContext* enc = FCtx.get();
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = enc->width;
    fc->height = enc->height;
    fc->initial_pool_size = 8;
    if ((ret = av_hwframe_ctx_init(frames.get())) < 0) {
        why = "no surfaces for the pictures (" + ffh::ErrText(ret) + ")";
        return false;
    }
    enc->pix_fmt = AV_PIX_FMT_VAAPI;
    enc->hw_frames_ctx = av_buffer_ref(frames.get());
    if (!enc->hw_frames_ctx) {
        why = "out of memory";
        return false;
    }
    ffh::TDict opts;
    fillCodecOptions(settings, opts);
    if (!OpenWithStream(codec, muxer, why, opts.Slot()))
        return false;
    FHwFrames = std::move(frames);
    FScaleFmt = AV_PIX_FMT_NV12;
    return true;
}

bool TVideoEncoder::Open(const TOutputSettings& settings, const AVStream* ist, AVPixelFormat srcFmt,
                         TMuxer& muxer, std::string& err) {
    const AVCodec* codec = Choose(settings.videoCodec, AVMEDIA_TYPE_VIDEO, settings, muxer, err);
    if (!codec)
        return false;
    Configure(settings, ist);
    bool opened = false;
    if (isVaapi(codec)) {
        std::string why;
        opened = OpenHardware(codec, settings, muxer, why);
        if (!opened) {
            av_log(ffh::LogCtx(), AV_LOG_WARNING,
                   "The hardware encoder \"%s\" cannot be used (%s); encoding with libx264\n",
                   codec->name, why.c_str());
            if (!(codec = Choose("libx264", AVMEDIA_TYPE_VIDEO, settings, muxer, err)))
                return false;
            Configure(settings, ist);
        }
    }
    if (!opened && !OpenSoftware(codec, settings, muxer, err))
        return false;
    if (srcFmt != AV_PIX_FMT_NONE &&
        !Scaler(ist->codecpar->width, ist->codecpar->height, srcFmt, err))
        return false;
    FYuv.reset(av_frame_alloc());
    if (!FYuv) {
        err = "Out of memory";
        return false;
    }
    FYuv->format = FScaleFmt;
    FYuv->width = FCtx->width;
    FYuv->height = FCtx->height;
    if (av_frame_get_buffer(FYuv.get(), 0) < 0) {
        err = "Out of memory";
        return false;
    }
    return true;
}

bool TVideoEncoder::Scaler(int width, int height, AVPixelFormat fmt, std::string& err) {
    if (FSws && width == FSrcWidth && height == FSrcHeight && fmt == FSrcFmt)
        return true;
    const AVCodecContext* enc = FCtx.get();
    // Same size: a conversion without scaling, exact and cheap; otherwise bilinear. On as many
    // threads as there are cores, each converting a band of rows.
    const bool same = width == enc->width && height == enc->height;
    const int flags = same ? SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT : SWS_BILINEAR;
    FSws.reset(sws_alloc_context());
    SwsContext* sws = FSws.get();
    const bool ok = sws && av_opt_set_int(sws, "srcw", width, 0) >= 0 &&
                    av_opt_set_int(sws, "srch", height, 0) >= 0 &&
                    av_opt_set_int(sws, "src_format", fmt, 0) >= 0 &&
                    av_opt_set_int(sws, "dstw", enc->width, 0) >= 0 &&
                    av_opt_set_int(sws, "dsth", enc->height, 0) >= 0 &&
                    av_opt_set_int(sws, "dst_format", FScaleFmt, 0) >= 0 &&
                    av_opt_set_int(sws, "sws_flags", flags, 0) >= 0 &&
                    av_opt_set_int(sws, "threads", 0, 0) >= 0 &&
                    sws_init_context(sws, nullptr, nullptr) >= 0;
    if (!ok) {
        FSws.reset();
        FSrcFmt = AV_PIX_FMT_NONE;
        err = std::string("Cannot convert ") +
              (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") + " to " +
              av_get_pix_fmt_name(FScaleFmt);
        return false;
    }
    FSrcWidth = width;
    FSrcHeight = height;
    FSrcFmt = fmt;
    return true;
}

bool TVideoEncoder::Convert(const TPicture& pic, std::string& err) {
    if (!pic.data[1] &&
        RgbToYuv(pic.data[0], pic.stride[0], pic.width, pic.height, pic.format, FYuv.get()))
        return true;
    if (!pic.buf) {
        sws_scale(FSws.get(), pic.data, pic.stride, 0, pic.height, FYuv->data, FYuv->linesize);
        return true;
    }
    if (!FSrc && !(FSrc.reset(av_frame_alloc()), FSrc)) {
        err = "Out of memory";
        return false;
    }
    AVFrame* src = FSrc.get();
    src->format = pic.format;
    src->width = pic.width;
    src->height = pic.height;
    for (int i = 0; i < 4; ++i) {
        src->data[i] = const_cast<uint8_t*>(pic.data[i]);
        src->linesize[i] = pic.stride[i];
    }
    src->buf[0] = av_buffer_ref(pic.buf);
    const int ret = src->buf[0] ? sws_scale_frame(FSws.get(), FYuv.get(), src) : AVERROR(ENOMEM);
    av_frame_unref(src);
    if (ret < 0) {
        err = "Cannot convert the picture: " + ffh::ErrText(ret);
        return false;
    }
    return true;
}

int64_t TVideoEncoder::TakenEndUs() const {
    return FLastPts == INT64_MIN ? 0
                                 : av_rescale_q(FLastPts + 1, FCtx->time_base, ffh::kMicroseconds);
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
    const int64_t startUs = FStep && !FStep->Decided() ? paceNow() : 0;
    if (av_frame_make_writable(FYuv.get()) < 0) {
        err = "Out of memory";
        return false;
    }
    if (!Convert(pic, err))
        return false;
    FYuv->pts = pts;
    if (!FHwFrames)
        return Send(FYuv.get(), err) &&
               MeasurePace(av_rescale_q(pts, FCtx->time_base, ffh::kMicroseconds), startUs, err);
    ffh::FramePtr surface(av_frame_alloc());
    int ret = surface ? av_hwframe_get_buffer(FHwFrames.get(), surface.get(), 0) : AVERROR(ENOMEM);
    if (ret >= 0)
        ret = av_hwframe_transfer_data(surface.get(), FYuv.get(), 0);
    if (ret < 0) {
        err = "Cannot hand the picture to the hardware encoder: " + ffh::ErrText(ret);
        return false;
    }
    surface->pts = pts;
    return Send(surface.get(), err);
}
