#include "Webm.h"

#include "ExportNames.h"
#include "FinishFile.h"
#include "OutputFile.h"
#include "SpanDecoder.h"

#include <algorithm>

namespace kvc::exp {

TExportResult SaveWebm(const TSourceInfo& info, const TSpan& span, const std::string& target,
                       const TProgressFn& progress, const std::atomic<bool>& cancel) {
    const std::string partial = PartialPath(target);
    std::string error;
    TSpanDecoder dec;
    if (!dec.Open(info, true, error))
        return FailExport(partial, error);
    TVideoSettings v = SameSizeAndRate(info.width, info.height, info.fps, dec.VideoTimeBase());
    v.encoder = "libvpx-vp9";
    // Constant quality: screen content needs few bits where it stands still and gets them where
    // it moves.
    v.bitRate = 0;
    v.options = {{"crf", "32"},     {"b", "0"},      {"deadline", "good"},
                 {"cpu-used", "4"}, {"row-mt", "1"}, {"tile-columns", "1"}};
    TOutputFile out;
    if (!out.Open("webm", partial, error) || !out.AddVideo(v, error))
        return FailExport(partial, error);
    if (dec.Audio()) {
        TAudioSettings a;
        a.encoder = "libopus";
        a.sampleRate = 48000; // Opus runs at 48 kHz
        a.channels = std::min(2, dec.Audio()->ch_layout.nb_channels);
        a.bitRate = 128000;
        a.sampleFmt = AV_SAMPLE_FMT_FLT;
        if (!out.AddAudio(a, error))
            return FailExport(partial, error);
    }
    if (!out.Begin(error))
        return FailExport(partial, error);
    const auto onVideo = [&](AVFrame* f) {
        f->pict_type = AV_PICTURE_TYPE_NONE;
        return out.WriteVideo(f);
    };
    const auto onAudio = [&](AVFrame* f) { return out.WriteAudio(f); };
    const int status = dec.Run(span, onVideo, onAudio, progress, cancel);
    return FinishExport(out, status, partial, target, "The WebM file could not be written");
}

} // namespace kvc::exp
