#include "Trim.h"

#include "ExportNames.h"
#include "FinishFile.h"
#include "OutputFile.h"
#include "SpanDecoder.h"

#include <algorithm>
#include <cmath>

namespace kvc::exp {

namespace {

// The encoder that makes what the recording holds, as the recorder's own formats use them.
std::string EncoderFor(const std::string& codec) {
    if (codec == "h264")
        return "libx264";
    if (codec == "vp9")
        return "libvpx-vp9";
    if (codec == "opus")
        return "libopus";
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codec.c_str());
    const AVCodec* c = d ? avcodec_find_encoder(d->id) : nullptr;
    return c ? c->name : codec;
}

} // namespace

TExportResult TrimRecording(const TSourceInfo& info, const TSpan& span, const std::string& target,
                            const TProgressFn& progress, const std::atomic<bool>& cancel) {
    const std::string partial = PartialPath(target);
    std::string error;
    TSpanDecoder dec;
    if (!dec.Open(info, true, error))
        return FailExport(partial, error);

    const AVRational tb = dec.VideoTimeBase();
    TVideoSettings v = SameSizeAndRate(info.width, info.height, info.fps, tb);
    v.encoder = EncoderFor(info.videoCodec);
    // MPEG-4 Part 2 counts time in at most 16 bits.
    if (v.encoder == "mpeg4" && tb.den > 65535) {
        const double fps = av_q2d(v.frameRate);
        v.timeBase = AVRational{1, static_cast<int>(std::lround(std::min(fps * 100, 65535.0)))};
    }
    v.bitRate = info.videoBitRate > 0 ? info.videoBitRate : 1000000;
    if (v.encoder == "libx264") {
        v.maxRate = v.bufSize = 2 * v.bitRate;
        v.options = {{"preset", "veryfast"}};
    } else if (v.encoder == "libvpx-vp9") {
        v.options = {{"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"}};
    }

    TOutputFile out;
    if (!out.Open(info.muxer, partial, error) || !out.AddVideo(v, error))
        return FailExport(partial, error);
    if (dec.Audio()) {
        TAudioSettings a;
        a.encoder = EncoderFor(info.audioCodec);
        a.sampleRate = dec.Audio()->sample_rate;
        a.channels = dec.Audio()->ch_layout.nb_channels;
        a.bitRate = info.audioBitRate > 0 ? info.audioBitRate : 128000;
        a.sampleFmt = a.encoder == "libopus" ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        if (!out.AddAudio(a, error))
            return FailExport(partial, error);
    }
    if (!out.Begin(error))
        return FailExport(partial, error);

    int64_t lastPts = -1;
    const auto onVideo = [&](AVFrame* f) {
        f->pts = av_rescale_q(f->pts, tb, v.timeBase);
        if (f->pts <= lastPts) // two frames closer than the coarser clock can tell
            return 0;
        lastPts = f->pts;
        f->pict_type = AV_PICTURE_TYPE_NONE;
        return out.WriteVideo(f);
    };
    const auto onAudio = [&](AVFrame* f) { return out.WriteAudio(f); };
    const int status = dec.Run(span, onVideo, onAudio, progress, cancel);
    return FinishExport(out, status, partial, target, "The cut recording could not be written");
}

} // namespace kvc::exp
