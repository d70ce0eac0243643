// An animated GIF of a span of a recording: a palette made for the span in a first pass, then the
// pictures mapped onto it, at a chosen frame rate and width, looping forever, without sound.
#pragma once

#include "ExportJob.h"
#include "SourceInfo.h"

#include <cstdint>
#include <string>

namespace kvc::exp {

struct TGifSettings {
    double fps = 10;
    int maxWidth = 800; // narrower recordings keep their width; the aspect is always kept
    // How colours between the palette's are made: "none" keeps text edges clean; an ordered
    // dither ("bayer:bayer_scale=5") keeps gradients smooth without the crawling noise an
    // error-diffusing dither puts around text.
    std::string dither = "bayer:bayer_scale=5";
};

// The GIF's picture size for a recording.
void GifSize(const TSourceInfo& info, const TGifSettings& settings, int& width, int& height);
// How many pictures the GIF of a span holds.
int64_t GifFrameCount(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings);

TExportResult SaveGif(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings,
                      const std::string& target, const TProgressFn& progress,
                      const std::atomic<bool>& cancel);

// About how many bytes SaveGif would write, from a GIF of the span's first seconds; -1 when it
// cannot tell (unreadable file, cancelled).
int64_t EstimateGifBytes(const TSourceInfo& info, const TSpan& span, const TGifSettings& settings,
                         const std::atomic<bool>& cancel);

} // namespace kvc::exp
