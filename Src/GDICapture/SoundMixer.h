// Mixes several sound sources, each with a clock of its own, into one stream of stamped float
// blocks on the capture clock's time line.
//
// Every source hands in interleaved PCM stamped with the capture-clock time of its first sample.
// Each source goes through a resampler of its own that converts it to the output format and
// follows its stamps: a source whose sample clock runs fast or slow against the capture clock is
// squeezed or stretched by at most 1 %, and a jump of more than 50 ms is bridged with silence or
// by dropping (the stamps' jitter is smoothed out first). The converted samples are placed on the
// time line by their stamps and summed where every source has delivered; the output begins with the
// earliest sound of any once every source has delivered (or after the longest wait). A source is
// waited for as long as it usually takes to deliver (some servers hand a source's sound out in
// bursts of up to two seconds; what it took lately, at most kMaxWaitUs) plus the lag bound; beyond
// that it counts as silent for that stretch (what it delivers late for it is dropped), so a stalled
// source never holds the others up for long. A pause in which no source delivers anything is a
// stall of the whole capture (a busy machine), not of one source: it extends every wait by its
// length until the sources have caught up. The sum passes a limiter (1 ms look-ahead, slow
// release) before it is handed out, so it never leaves the range -1 .. 1 (it never clips when an
// encoder or a player makes integers of it); a signal below full scale passes unchanged.
//
// The output is the sound on the capture clock: block after block without gap or overlap, each
// stamped with its first sample's place. Following each source's own clock happens here, once;
// whoever takes the output need not follow its stamps again.
//
// Not thread-safe by itself: the caller serialises Push, SourceEnded and Flush (the capture
// device does so with a lock). The output callback runs inside those calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct SwrContext;

struct TMixerInput {
    int rate = 44100;
    int channels = 2;
    AVSampleFormat format = AV_SAMPLE_FMT_S16; // interleaved S16 or U8
};

class TSoundMixer {
public:
    // A mixed block: `frames` interleaved float sample frames (-1 .. 1) in the output's rate and
    // channels, the first of them at `stampUs` on the capture clock. Blocks follow each other
    // without gap or overlap.
    using TOutput = std::function<void(const float* samples, int frames, std::int64_t stampUs)>;

    TSoundMixer(int outRate, int outChannels, std::int64_t lagBoundUs, TOutput output);
    ~TSoundMixer();
    TSoundMixer(const TSoundMixer&) = delete;
    TSoundMixer& operator=(const TSoundMixer&) = delete;

    // Adds a source before the first Push; returns its index, or -1 with the reason in err when
    // its resampler cannot be made.
    int AddSource(const TMixerInput& input, std::string& err);

    // `bytes` of the source's PCM, the first sample at `stampUs` on the capture clock, handed in
    // at `nowUs`. Hands out every stretch that is now complete. False when the conversion failed
    // or memory ran out (nothing more should be pushed then).
    bool Push(int source, const std::uint8_t* data, int bytes, std::int64_t stampUs,
              std::int64_t nowUs);
    // The source delivers nothing more: the others are no longer held back by it.
    void SourceEnded(int source);
    // Hands out everything delivered so far (sources that fell short count as silent).
    void Flush();

    int Sources() const { return int(FSources.size()); }
    // How long the mix was handed out without a source that was still running, because it
    // had not delivered in time (microseconds); its sound is missing there.
    std::int64_t LateUs(int source) const;
    // The capture-clock time up to which the output was handed out (0 before it began).
    std::int64_t HandedOutUntilUs() const;

private:
    struct TSource;
    // Mixes up to output frame `upTo` and hands out what the limiter is done with (all of it
    // when `final`).
    void Emit(std::int64_t upTo, bool final = false);
    void Limit(bool final);
    // Begins the output when every source delivered, the wait for them is over, or `now`.
    void StartOutput(bool now);
    std::int64_t CompleteUpTo() const;

    const int FRate;
    const int FChannels;
    const std::int64_t FLagUs;
    TOutput FOutput;
    std::vector<std::unique_ptr<TSource>> FSources;
    bool FHasOrigin = false;
    bool FOutStarted = false;
    std::int64_t FNowUs = 0;      // the latest time a source handed something in
    std::int64_t FFirstNowUs = 0; // when the first source did
    std::int64_t FStalledUs = 0;  // time of whole-capture stalls since then
    std::int64_t FOriginUs = 0;   // capture-clock time of output frame 0
    std::int64_t FEmitted = 0;    // output frames mixed (the sources are done with them)
    std::int64_t FOutFrames = 0;  // output frames handed out
    float FGain = 1.0f;           // the limiter's current gain
    float FRelease = 0.0f;        // per-frame share of the way back to gain 1
    std::vector<float> FMix;      // mixed frames the limiter has not handed out yet
    std::vector<float> FNeed;     // the limiter's gain need per frame, from L frames before FMix
    std::vector<float> FLeast;    // scratch of the limiter
    std::vector<float> FOut;      // the block being handed out
};
