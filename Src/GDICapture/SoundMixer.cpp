#include "SoundMixer.h"

#include "FFHandles.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Mixed blocks are handed out in pieces of at most this many sample frames.
constexpr std::int64_t kChunkFrames = 4096;
// The limiter keeps every sample at or below -0.3 dBFS: the AAC encoder's output overshoots its
// input's peaks by a little, and the decoded file must stay below full scale too.
constexpr float kCeiling = 0.966f;
// How far the limiter looks ahead (1 ms), which is also how long it holds the mix back.
constexpr std::int64_t kLookAheadFrames = 44;
// The longest a source is waited for beyond the lag bound, and how fast what it took to deliver
// is forgotten (per second).
constexpr std::int64_t kMaxWaitUs = 2500000;
constexpr std::int64_t kForgetPerS = 10;
// A difference between a source's stamps and its sample count beyond this is bridged at once.
constexpr std::int64_t kHardJumpUs = 50000;
// Output frame 0 lies this long before the first stamp handed in.
constexpr std::int64_t kOriginMarginUs = 10000000;
// Time constant of the limiter's return to gain 1 after a loud stretch.
constexpr double kReleaseS = 0.2;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

struct TSoundMixer::TSource {
    ffh::SwrPtr swr;
    TMixerInput input;
    int blockBytes = 1;
    bool started = false;
    bool ended = false;
    std::int64_t waitUs = 0;      // how long it lately took to deliver, at most kMaxWaitUs
    std::int64_t lastNowUs = 0;   // when it handed something in last
    std::int64_t stalledUs = 0;   // time of whole-capture stalls its sound has not caught up on
    std::int64_t nextStampUs = 0; // where the smoothed stamps put the next buffer
    std::int64_t lateFrames = 0;  // output frames handed out without it while it ran
    std::int64_t start = 0;       // output frame of buf's first frame
    std::vector<float> buf;       // converted, interleaved, not yet handed out
    std::vector<float> conv;      // scratch for one conversion
    std::int64_t end(int channels) const { return start + std::int64_t(buf.size()) / channels; }
};

TSoundMixer::TSoundMixer(int outRate, int outChannels, std::int64_t lagBoundUs, TOutput output)
    : FRate(std::max(outRate, 1)), FChannels(std::max(outChannels, 1)), FLagUs(lagBoundUs),
      FOutput(std::move(output)), FRelease(float(1.0 - std::exp(-1.0 / (kReleaseS * FRate)))) {}

TSoundMixer::~TSoundMixer() = default;

int TSoundMixer::AddSource(const TMixerInput& input, std::string& err) {
    auto src = std::make_unique<TSource>();
    src->input = input;
    src->blockBytes = std::max(1, av_get_bytes_per_sample(input.format) * input.channels);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, input.channels);
    av_channel_layout_default(&outLayout, FChannels);
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, FRate, &inLayout,
                                  input.format, input.rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    src->swr.reset(swr);
    if (ret >= 0 && !swr)
        ret = AVERROR(ENOMEM);
    if (ret >= 0) {
        // Follow the stamps: a difference above 2 ms is worked off within a second by
        // resampling (at most 1 % faster or slower, which covers any sound card's drift), one
        // above kHardJumpUs at once with silence or by dropping, so that a jump (a source
        // settling after its start) is not worked off by seconds of shifted pitch. The resampler
        // runs from the start so that the first correction does not re-initialise it.
        av_opt_set_int(swr, "swr_flags", SWR_FLAG_RESAMPLE, 0);
        av_opt_set_double(swr, "min_comp", 0.002, 0);
        av_opt_set_double(swr, "min_hard_comp", double(kHardJumpUs) / 1e6, 0);
        av_opt_set_double(swr, "comp_duration", 1.0, 0);
        av_opt_set_double(swr, "max_soft_comp", 0.01, 0);
        ret = swr_init(swr);
    }
    if (ret < 0) {
        err = "Cannot set up the sound conversion: " + ffh::ErrText(ret);
        return -1;
    }
    FSources.push_back(std::move(src));
    return int(FSources.size()) - 1;
}

bool TSoundMixer::Push(int source, const std::uint8_t* data, int bytes, std::int64_t stampUs,
                       std::int64_t nowUs) {
    if (source < 0 || source >= int(FSources.size()))
        return false;
    TSource& src = *FSources[size_t(source)];
    const int frames = bytes / src.blockBytes;
    if (frames <= 0 || src.ended)
        return true;
    if (!FHasOrigin) {
        // Frame 0 lies well before anything a source may still hand in for the start.
        FHasOrigin = true;
        FOriginUs = stampUs - kOriginMarginUs;
        FFirstNowUs = nowUs;
    }
    // A pause longer than the lag bound in which no source handed in anything is a stall of
    // the whole capture (its threads, or the server, got no CPU), not of one source: each
    // source is waited for that much longer until its sound has caught up again.
    if (FNowUs > 0 && nowUs - FNowUs > FLagUs) {
        for (const std::unique_ptr<TSource>& other : FSources)
            other->stalledUs += nowUs - FNowUs;
        FStalledUs += nowUs - FNowUs;
    }
    FNowUs = std::max(FNowUs, nowUs);
    // How late this came: the time from its last sample to now. What it took before is
    // forgotten slowly, so a source that delivers in bursts is waited for, and one that stalls
    // after a burst at the start is not waited for long.
    const std::int64_t lateUs = nowUs - (stampUs + av_rescale(frames, 1000000, src.input.rate));
    const std::int64_t forgotten =
        src.lastNowUs ? std::max<std::int64_t>(0, nowUs - src.lastNowUs) / kForgetPerS : 0;
    src.waitUs = std::clamp<std::int64_t>(std::max(lateUs, src.waitUs - forgotten), 0, kMaxWaitUs);
    src.lastNowUs = nowUs;
    SwrContext* swr = src.swr.get();
    const std::int64_t inRate = src.input.rate;
    // The stamps jitter by a few milliseconds (when the server handed a buffer on): the
    // resampler follows a smoothed line through them, which goes on from the last buffer's end
    // and moves a tenth of the way to each new stamp; a jump beyond the hard limit is taken at
    // once.
    std::int64_t smoothUs = stampUs;
    if (src.started) {
        const std::int64_t expected = src.nextStampUs;
        const std::int64_t off = stampUs - expected;
        if (std::llabs(off) < kHardJumpUs)
            smoothUs = expected + off / 10;
    }
    src.nextStampUs = smoothUs + av_rescale(frames, 1000000, src.input.rate);
    // swr's time unit is 1 / (input rate x output rate) seconds.
    const std::int64_t pts = av_rescale(smoothUs - FOriginUs, inRate * FRate, 1000000);
    const std::int64_t outPts = swr_next_pts(swr, pts);
    const std::int64_t pos = floorDiv(outPts, inRate);

    const int room = swr_get_out_samples(swr, frames) + 64;
    if (room <= 0)
        return false;
    src.conv.resize(size_t(room) * size_t(FChannels));
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(src.conv.data());
    const std::uint8_t* in = data;
    const int got = swr_convert(swr, &out, room, &in, frames);
    if (got < 0)
        return false;

    const float* first = src.conv.data();
    std::int64_t count = got;
    if (!src.started) {
        src.started = true;
        src.start = pos;
    } else {
        // The resampler's output follows on from the last; a stretch it skipped or repeated
        // (when it bridged a jump) is placed where its stamp says.
        const std::int64_t end = src.end(FChannels);
        if (pos > end + 1) {
            src.buf.insert(src.buf.end(), size_t((pos - end) * FChannels), 0.0f);
        } else if (pos < end - 1) {
            const std::int64_t skip = std::min(count, end - pos);
            first += skip * FChannels;
            count -= skip;
        }
    }
    src.buf.insert(src.buf.end(), first, first + count * FChannels);
    // What arrives for a stretch that was handed out already is too late.
    if (src.start < FEmitted) {
        const std::int64_t drop =
            std::min<std::int64_t>(FEmitted - src.start, std::int64_t(src.buf.size()) / FChannels);
        src.buf.erase(src.buf.begin(), src.buf.begin() + drop * FChannels);
        src.start += drop;
        if (src.buf.empty())
            src.start = std::max(src.start, FEmitted);
    }
    const std::int64_t srcEndUs = FOriginUs + av_rescale(src.end(FChannels), 1000000, FRate);
    if (FNowUs - srcEndUs <= src.waitUs + FLagUs)
        src.stalledUs = 0;
    if (!FOutStarted)
        StartOutput(false);
    if (FOutStarted)
        Emit(CompleteUpTo());
    return true;
}

// The output begins with the earliest sound of any source, once every source has delivered or
// the longest wait for one has passed.
void TSoundMixer::StartOutput(bool now) {
    bool all = true, any = false;
    std::int64_t first = 0;
    for (const std::unique_ptr<TSource>& src : FSources) {
        if (!src->started) {
            all = all && src->ended;
            continue;
        }
        first = any ? std::min(first, src->start) : src->start;
        any = true;
    }
    if (!any || !(now || all || FNowUs - FFirstNowUs - FStalledUs > kMaxWaitUs + FLagUs))
        return;
    FOutStarted = true;
    FEmitted = FOutFrames = std::max<std::int64_t>(first, 0);
}

void TSoundMixer::SourceEnded(int source) {
    if (source < 0 || source >= int(FSources.size()))
        return;
    FSources[size_t(source)]->ended = true;
    if (!FOutStarted)
        StartOutput(false);
    if (FOutStarted)
        Emit(CompleteUpTo());
}

std::int64_t TSoundMixer::LateUs(int source) const {
    if (source < 0 || source >= int(FSources.size()))
        return 0;
    return av_rescale(FSources[size_t(source)]->lateFrames, 1000000, FRate);
}

std::int64_t TSoundMixer::HandedOutUntilUs() const {
    return FOutStarted ? FOriginUs + av_rescale(FOutFrames, 1000000, FRate) : 0;
}

void TSoundMixer::Flush() {
    if (!FOutStarted)
        StartOutput(true);
    if (!FOutStarted)
        return;
    std::int64_t hi = FEmitted;
    for (const std::unique_ptr<TSource>& src : FSources)
        if (src->started)
            hi = std::max(hi, src->end(FChannels));
    Emit(hi, true);
}

// Complete up to the earliest end among the sources still waited for: not ended, and not later
// than they usually are by more than the lag bound (plus the stalls of the whole capture they
// have not caught up on). A source that has delivered nothing yet is
// waited for the longest wait and the lag bound from the first delivery of any.
std::int64_t TSoundMixer::CompleteUpTo() const {
    std::int64_t hi = FEmitted;
    bool any = false;
    for (const std::unique_ptr<TSource>& src : FSources)
        if (src->started) {
            hi = std::max(hi, src->end(FChannels));
            any = true;
        }
    if (!any)
        return FEmitted;
    std::int64_t upTo = hi;
    for (const std::unique_ptr<TSource>& src : FSources) {
        if (src->ended)
            continue;
        if (!src->started) {
            if (FNowUs - FFirstNowUs - FStalledUs <= kMaxWaitUs + FLagUs)
                upTo = FEmitted;
            continue;
        }
        const std::int64_t end = std::max(src->end(FChannels), FEmitted);
        const std::int64_t endUs = FOriginUs + av_rescale(end, 1000000, FRate);
        if (FNowUs - endUs <= src->waitUs + FLagUs + src->stalledUs)
            upTo = std::min(upTo, end);
    }
    return std::max(upTo, FEmitted);
}

void TSoundMixer::Emit(std::int64_t upTo, bool final) {
    while (FEmitted < upTo) {
        const std::int64_t n = std::min(upTo - FEmitted, kChunkFrames);
        const std::int64_t to = FEmitted + n;
        const size_t at = FMix.size();
        FMix.resize(at + size_t(n * FChannels), 0.0f);
        for (const std::unique_ptr<TSource>& src : FSources) {
            const std::int64_t end = src->end(FChannels);
            // A running source that has not delivered this far was waited for too long: its
            // sound for the rest of the stretch is missing (the end of the capture aside).
            if (src->started && !src->ended && !final && end < to)
                src->lateFrames += to - std::max(end, FEmitted);
            const std::int64_t a = std::max(src->start, FEmitted);
            const std::int64_t b = std::min(end, to);
            for (std::int64_t f = a; f < b; ++f) {
                const float* x = src->buf.data() + (f - src->start) * FChannels;
                float* d = FMix.data() + at + size_t((f - FEmitted) * FChannels);
                for (int c = 0; c < FChannels; ++c)
                    d[c] += x[c];
            }
            // What lies before `to` is mixed: the source is done with it.
            const std::int64_t drop =
                std::clamp<std::int64_t>(to - src->start, 0, end - src->start);
            src->buf.erase(src->buf.begin(), src->buf.begin() + drop * FChannels);
            src->start += drop;
        }
        FEmitted = to;
    }
    Limit(final);
}

// The limiter looks kLookAheadFrames (L) ahead. Each frame needs a gain that keeps its loudest
// channel at the ceiling (1 when it is below). The gain for a frame is the mean, over the next
// L + 1 frames k, of the least need within the L frames before k: it falls smoothly ahead of a
// crest, is at most the crest's need at the crest itself, and does not flatten it. After the
// crest it returns to 1 with the release time constant. Where the sum stays below the ceiling
// every need is 1 and the sound passes unchanged.
void TSoundMixer::Limit(bool final) {
    const std::int64_t L = kLookAheadFrames;
    const std::int64_t pending = std::int64_t(FMix.size()) / FChannels;
    if (FNeed.empty())
        FNeed.assign(size_t(L), 1.0f); // the frames before the first count as quiet
    // FNeed[i] belongs to frame FOutFrames - L + i; FMix frame i to FOutFrames + i.
    for (std::int64_t f = std::int64_t(FNeed.size()) - L; f < pending; ++f) {
        const float* x = FMix.data() + f * FChannels;
        float peak = 0.0f;
        for (int c = 0; c < FChannels; ++c)
            peak = std::max(peak, std::fabs(x[c]));
        FNeed.push_back(peak > kCeiling ? kCeiling / peak : 1.0f);
    }
    std::int64_t ready = final ? pending : pending - L;
    while (ready > 0) {
        const std::int64_t n = std::min(ready, kChunkFrames);
        // least[k]: the least need of frames k - L .. k (FNeed[k .. k + L]).
        FLeast.assign(size_t(n + L), 1.0f);
        const std::int64_t needs = std::int64_t(FNeed.size());
        for (std::int64_t k = 0; k < n + L; ++k)
            for (std::int64_t i = k; i <= std::min(k + L, needs - 1); ++i)
                FLeast[size_t(k)] = std::min(FLeast[size_t(k)], FNeed[size_t(i)]);
        double sum = 0;
        for (std::int64_t k = 0; k <= L; ++k)
            sum += FLeast[size_t(k)];
        FOut.resize(size_t(n * FChannels));
        for (std::int64_t f = 0; f < n; ++f) {
            if (f > 0)
                sum += double(FLeast[size_t(f + L)]) - double(FLeast[size_t(f - 1)]);
            // The mean of values at most 1; rounding must not lift it above the least of them.
            const float target = std::min(float(sum / double(L + 1)), 1.0f);
            FGain += (1.0f - FGain) * FRelease;
            if (FGain > 0.9999f)
                FGain = 1.0f;
            FGain = std::min(FGain, target);
            const float* x = FMix.data() + f * FChannels;
            float* y = FOut.data() + f * FChannels;
            for (int c = 0; c < FChannels; ++c)
                y[c] = std::clamp(x[c] * FGain, -1.0f, 1.0f);
        }
        FMix.erase(FMix.begin(), FMix.begin() + n * FChannels);
        FNeed.erase(FNeed.begin(), FNeed.begin() + std::min<std::int64_t>(n, needs));
        const std::int64_t stamp = FOriginUs + av_rescale(FOutFrames, 1000000, FRate);
        FOutFrames += n;
        ready -= n;
        if (FOutput)
            FOutput(FOut.data(), int(n), stamp);
    }
}
