#include "Gif.h"

#include "ExportNames.h"
#include "FinishFile.h"
#include "OutputFile.h"
#include "SpanDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <unistd.h>
}

namespace kvc::exp {

void GifSize(const TSourceInfo& info, const TGifSettings& settings, int& width, int& height) {
    width =
        std::max(2, std::min(info.width, settings.maxWidth > 0 ? settings.maxWidth : info.width));
    height = std::max(2, static_cast<int>(std::lround(static_cast<double>(info.height) * width /
                                                      std::max(1, info.width))));
}

int64_t GifFrameCount(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings) {
    const double seconds = info.FrameEndS(span.lastFrame) - info.FrameTimeS(span.firstFrame);
    return std::max<int64_t>(1, std::llround(seconds * settings.fps));
}

namespace {

// A filter graph fed by buffer sources named "in" (the pictures) and, when given, "pal" (the
// palette), with one buffer sink "out".
struct TGraph {
    TGraphPtr graph;
    AVFilterContext* in = nullptr;
    AVFilterContext* pal = nullptr;
    AVFilterContext* out = nullptr;

    bool Build(const std::string& description, const AVCodecContext* video, AVRational tb,
               const AVFrame* palette, std::string& error) {
        graph.reset(avfilter_graph_alloc());
        if (!graph) {
            error = "Out of memory.";
            return false;
        }
        graph->nb_threads = 2;
        char args[256];
        std::snprintf(args, sizeof args,
                      "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", video->width,
                      video->height, video->pix_fmt, tb.num, tb.den);
        int r = avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args,
                                             nullptr, graph.get());
        if (r >= 0 && palette) {
            std::snprintf(args, sizeof args,
                          "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                          palette->width, palette->height, palette->format);
            r = avfilter_graph_create_filter(&pal, avfilter_get_by_name("buffer"), "pal", args,
                                             nullptr, graph.get());
        }
        if (r >= 0)
            r = avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out",
                                             nullptr, nullptr, graph.get());
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* palOut = palette ? avfilter_inout_alloc() : nullptr;
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (r >= 0 && (!outputs || !inputs || (palette && !palOut)))
            r = AVERROR(ENOMEM);
        if (r >= 0) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = in;
            outputs->next = palOut;
            if (palOut) {
                palOut->name = av_strdup("pal");
                palOut->filter_ctx = pal;
            }
            inputs->name = av_strdup("out");
            inputs->filter_ctx = out;
            r = avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs,
                                         nullptr);
        } else {
            avfilter_inout_free(&palOut);
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (r >= 0)
            r = avfilter_graph_config(graph.get(), nullptr);
        if (r < 0) {
            error = "The GIF filters cannot be set up (" + ffh::ErrText(r) + ").";
            return false;
        }
        return true;
    }
};

std::string ScaleAndRate(const TSourceInfo& info, const TGifSettings& s) {
    int w = 0, h = 0;
    GifSize(info, s, w, h);
    char text[160];
    std::snprintf(text, sizeof text, "fps=%.6g,scale=%d:%d:flags=lanczos", s.fps, w, h);
    return text;
}

// Pulls what the sink has; EAGAIN and EOF are not errors.
template <class Fn> int Drain(AVFilterContext* sink, AVFrame* frame, Fn&& use) {
    for (;;) {
        int r = av_buffersink_get_frame(sink, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        r = use(frame);
        av_frame_unref(frame);
        if (r < 0)
            return r;
    }
}

// Both passes over the span. `afterFrame` is told each picture written. 0, 1 (cancelled) or a
// negative AVERROR; `error` says what could not be set up.
template <class AfterFrame>
int RunGif(const TSourceInfo& info, const TSpan& span, const TGifSettings& s, TOutputFile& out,
           const std::string& outPath, const TProgressFn& progress, const std::atomic<bool>& cancel,
           AfterFrame&& afterFrame, std::string& error) {
    const auto part = [&](double from, double to) -> TProgressFn {
        if (!progress)
            return {};
        return [=](double f) { progress(from + (to - from) * f); };
    };
    const int64_t spanEnd =
        info.FrameEndPts(span.lastFrame) - info.framePts[static_cast<size_t>(span.firstFrame)];
    TFramePtr frame(av_frame_alloc()), palette(av_frame_alloc());
    if (!frame || !palette) {
        error = "Out of memory.";
        return AVERROR(ENOMEM);
    }
    // Pass 1: the palette, from the colours of every picture.
    {
        TSpanDecoder dec;
        if (!dec.Open(info, false, error))
            return AVERROR(EINVAL);
        TGraph g;
        if (!g.Build("[in]" + ScaleAndRate(info, s) + ",palettegen=stats_mode=full[out]",
                     dec.Video(), dec.VideoTimeBase(), nullptr, error))
            return AVERROR(EINVAL);
        bool got = false;
        const auto keep = [&](AVFrame* f) {
            av_frame_unref(palette.get());
            got = true;
            return av_frame_ref(palette.get(), f);
        };
        const auto onVideo = [&](AVFrame* f) {
            const int r = av_buffersrc_add_frame_flags(g.in, f, AV_BUFFERSRC_FLAG_KEEP_REF);
            return r < 0 ? r : Drain(g.out, frame.get(), keep);
        };
        int r = dec.Run(span, onVideo, nullptr, part(0, 0.4), cancel);
        if (r != 0)
            return r;
        r = av_buffersrc_close(g.in, spanEnd, AV_BUFFERSRC_FLAG_PUSH);
        if (r >= 0)
            r = Drain(g.out, frame.get(), keep);
        if (r < 0)
            return r;
        if (!got) {
            error = "No palette could be made for the GIF.";
            return AVERROR(EINVAL);
        }
    }
    // Pass 2: every picture mapped onto the palette, only the changed rectangle of each stored.
    TSpanDecoder dec;
    if (!dec.Open(info, false, error))
        return AVERROR(EINVAL);
    TGraph g;
    if (!g.Build("[in]" + ScaleAndRate(info, s) + "[x];[x][pal]paletteuse=dither=" + s.dither +
                     ":diff_mode=rectangle[out]",
                 dec.Video(), dec.VideoTimeBase(), palette.get(), error))
        return AVERROR(EINVAL);
    palette->pts = 0;
    int r = av_buffersrc_add_frame(g.pal, palette.get());
    if (r >= 0)
        r = av_buffersrc_add_frame(g.pal, nullptr);
    if (r < 0)
        return r;
    int w = 0, h = 0;
    GifSize(info, s, w, h);
    TVideoSettings v;
    v.encoder = "gif";
    v.width = w;
    v.height = h;
    v.pixFmt = AV_PIX_FMT_PAL8;
    v.timeBase = av_buffersink_get_time_base(g.out);
    v.frameRate = av_d2q(s.fps, 1000);
    v.threads = 1;
    if (!out.Open("gif", outPath, error) || !out.AddVideo(v, error))
        return AVERROR(EINVAL);
    out.SetMuxerOption("loop", "0"); // forever
    if (!out.Begin(error))
        return AVERROR(EIO);
    const auto write = [&](AVFrame* f) {
        const int w2 = out.WriteVideo(f);
        afterFrame();
        return w2;
    };
    const auto onVideo = [&](AVFrame* f) {
        const int r2 = av_buffersrc_add_frame_flags(g.in, f, AV_BUFFERSRC_FLAG_KEEP_REF);
        return r2 < 0 ? r2 : Drain(g.out, frame.get(), write);
    };
    r = dec.Run(span, onVideo, nullptr, part(0.4, 1), cancel);
    if (r != 0)
        return r;
    // The end of the last picture, so that the rate filter gives it its full share of frames.
    r = av_buffersrc_close(g.in, spanEnd, AV_BUFFERSRC_FLAG_PUSH);
    return r < 0 ? r : Drain(g.out, frame.get(), write);
}

} // namespace

TExportResult SaveGif(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings,
                      const std::string& target, const TProgressFn& progress,
                      const std::atomic<bool>& cancel) {
    const std::string partial = PartialPath(target);
    TOutputFile out;
    std::string error;
    const int r = RunGif(
        info, span, settings, out, partial, progress, cancel, [] {}, error);
    if (!error.empty())
        return FailExport(partial, error);
    return FinishExport(out, r, partial, target, "The GIF could not be written");
}

int64_t EstimateGifBytes(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings,
                         const std::atomic<bool>& cancel) {
    // A GIF of the first seconds: its first picture is stored whole, later ones only where they
    // change, so the first picture and the rest are scaled apart.
    TSpan sample = span;
    const double start = info.FrameTimeS(span.firstFrame);
    sample.lastFrame =
        std::min(span.lastFrame, std::max(span.firstFrame, info.FrameAt(start + 3.0)));
    static std::atomic<int> counter{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kvc-gif-estimate-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++) + ".gif"))
                                 .string();
    TOutputFile out;
    std::string error;
    int64_t frames = 0, firstBytes = 0;
    const auto afterFrame = [&] {
        // The muxer holds a picture back until it knows how long it shows.
        if (++frames == 2)
            firstBytes = out.BytesWritten();
    };
    int r = RunGif(info, sample, settings, out, path, {}, cancel, afterFrame, error);
    if (r == 0 && error.empty())
        r = out.Finish();
    else
        out.Close();
    std::error_code ec;
    const int64_t sampleBytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    std::filesystem::remove(path, ec);
    if (r != 0 || !error.empty() || sampleBytes <= 0 || frames <= 0)
        return -1;
    const int64_t all = GifFrameCount(info, span, settings);
    if (frames < 3 || all <= frames)
        return sampleBytes * std::max<int64_t>(all, 1) / frames;
    return firstBytes + (sampleBytes - firstBytes) * (all - 1) / (frames - 1);
}

} // namespace kvc::exp
