// The sound mixer on its own, fed by simulated sources on a virtual capture clock: levels of the
// sum, the limiter, drift correction per source, and sources that stall or end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "SoundMixer.h"
#include "TestMedia.h"

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kLagUs = 300000;
constexpr std::int64_t kStartUs = 5000000; // the virtual clock's time of the first sample

// A sound source with a sample clock of its own: `ratio` 1.005 delivers 0.5 % more samples per
// second of the capture clock than its nominal rate. It plays a sine and, when asked, a loud
// 2 ms click at every whole second of the capture clock. It hands out 40 ms buffers stamped
// with the capture-clock time of their first sample.
struct TSimSource {
    double frequency = 440;
    double amplitude = 0.3;
    double ratio = 1.0;
    bool clicks = false;
    std::int64_t burstUs = 0;  // >0: its buffers are handed out together, this often
    std::int64_t produced = 0; // sample frames handed out
    int index = -1;            // in the mixer

    static constexpr int kBufferFrames = kRate / 25;

    // Capture-clock time of sample frame n.
    std::int64_t timeOf(std::int64_t n) const {
        return kStartUs + std::int64_t(std::llround(double(n) * 1e6 / (kRate * ratio)));
    }
    // When the next buffer is handed out: once its last sample is in, or with the next burst.
    std::int64_t nextDoneUs() const {
        const std::int64_t done = timeOf(produced + kBufferFrames);
        if (burstUs <= 0)
            return done;
        return kStartUs + (done - kStartUs + burstUs - 1) / burstUs * burstUs;
    }

    std::vector<std::int16_t> buffer() {
        std::vector<std::int16_t> pcm(size_t(kBufferFrames) * 2);
        for (int i = 0; i < kBufferFrames; ++i) {
            const std::int64_t n = produced + i;
            double v = amplitude * std::sin(2 * M_PI * frequency * double(n) / kRate);
            if (clicks) {
                const double t = double(timeOf(n) - kStartUs) / 1e6;
                const double intoSecond = t - std::floor(t);
                if (t >= 0.5 && intoSecond < 0.002)
                    v = 0.9;
            }
            pcm[size_t(2 * i)] = pcm[size_t(2 * i + 1)] = std::int16_t(std::lround(v * 32767));
        }
        return pcm;
    }
};

struct TMixed {
    std::vector<std::int16_t> samples; // interleaved stereo
    std::int64_t firstStampUs = INT64_MIN;
    int gaps = 0; // blocks that did not start where the previous one ended (more than 1 us off)

    std::vector<float> left(double fromS, double toS) const {
        std::vector<float> out;
        const size_t frames = samples.size() / 2;
        for (size_t f = size_t(fromS * kRate); f < std::min(frames, size_t(toS * kRate)); ++f)
            out.push_back(float(samples[2 * f]) / 32768.0f);
        return out;
    }
    int peak() const {
        int p = 0;
        for (std::int16_t s : samples)
            p = std::max(p, std::abs(int(s)));
        return p;
    }
    double seconds() const { return double(samples.size() / 2) / kRate; }
};

double amplitude(const std::vector<float>& mono, double frequency) {
    return 2 * std::sqrt(TonePower(mono, kRate, frequency));
}

class MixerFixture : public ::testing::Test {
protected:
    // The output is kept as S16 would hold it, which shows clipping as flat tops.
    TSoundMixer mixer{kRate, 2, kLagUs, [this](const float* s, int frames, std::int64_t at) {
                          if (out.firstStampUs == INT64_MIN)
                              out.firstStampUs = at;
                          const std::int64_t expected =
                              out.firstStampUs + std::int64_t(std::llround(
                                                     double(out.samples.size() / 2) * 1e6 / kRate));
                          if (std::llabs(at - expected) > 1)
                              ++out.gaps;
                          for (int i = 0; i < 2 * frames; ++i)
                              out.samples.push_back(std::int16_t(
                                  std::clamp(std::lrintf(s[i] * 32768.0f), -32768L, 32767L)));
                      }};
    TMixed out;
    std::int64_t frozenFromUs = 0, frozenUntilUs = 0;

    void add(TSimSource& src) {
        std::string err;
        src.index = mixer.AddSource(TMixerInput{}, err);
        ASSERT_GE(src.index, 0) << err;
    }
    // Runs the virtual clock from its start to `untilUs`, in 5 ms steps; every buffer of a
    // running source is pushed once its last sample is in. `running(src, now)` says whether a
    // source delivers at that time.
    template <class Running>
    void run(std::vector<TSimSource*> sources, std::int64_t untilUs, Running running) {
        for (std::int64_t now = kStartUs; now <= untilUs; now += 5000) {
            // The whole capture is held up (no capture thread gets the CPU): what falls due
            // meanwhile is pushed when it ends.
            if (now >= frozenFromUs && now < frozenUntilUs)
                continue;
            for (TSimSource* src : sources)
                while (src->nextDoneUs() <= now) {
                    const bool on = running(*src, now);
                    const std::vector<std::int16_t> pcm = src->buffer();
                    const std::int64_t stamp = src->timeOf(src->produced);
                    src->produced += TSimSource::kBufferFrames;
                    if (on) {
                        ASSERT_TRUE(mixer.Push(src->index,
                                               reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                               int(pcm.size() * 2), stamp, now));
                    }
                }
        }
    }
    void run(std::vector<TSimSource*> sources, std::int64_t untilUs) {
        run(sources, untilUs, [](const TSimSource&, std::int64_t) { return true; });
    }
};

struct TLevelCase {
    const char* name;
    double amplitudeA;
    double amplitudeB; // 0: one source only
    bool limited;      // the sum exceeds full scale
};

class MixerLevels : public MixerFixture, public ::testing::WithParamInterface<TLevelCase> {};

TEST_P(MixerLevels, SumsTheSourcesAndNeverClips) {
    const TLevelCase& c = GetParam();
    TSimSource a{.frequency = 440, .amplitude = c.amplitudeA};
    TSimSource b{.frequency = 1000, .amplitude = c.amplitudeB};
    add(a);
    std::vector<TSimSource*> sources{&a};
    if (c.amplitudeB > 0) {
        add(b);
        sources.push_back(&b);
    }
    run(sources, kStartUs + 3000000);
    ASSERT_GT(out.seconds(), 2.5);
    EXPECT_EQ(out.gaps, 0);
    EXPECT_LE(out.peak(), 31655) << "-0.3 dBFS";
    const std::vector<float> steady = out.left(0.5, 2.5);
    if (!c.limited) {
        EXPECT_NEAR(amplitude(steady, 440), c.amplitudeA, 0.01);
        if (c.amplitudeB > 0) {
            EXPECT_NEAR(amplitude(steady, 1000), c.amplitudeB, 0.01);
        }
        return;
    }
    // Both tones are still there, turned down together.
    const double a440 = amplitude(steady, 440), a1000 = amplitude(steady, 1000);
    EXPECT_GT(a440, 0.3);
    EXPECT_GT(a1000, 0.3);
    EXPECT_LT(a440, c.amplitudeA);
    EXPECT_NEAR(a440 / a1000, c.amplitudeA / c.amplitudeB, 0.1);
    // Hard clipping would flatten every crest into a run of samples at full scale.
    int flat = 0;
    for (size_t i = 2; i < out.samples.size(); i += 2)
        if (std::abs(int(out.samples[i])) >= 31600 && out.samples[i] == out.samples[i - 2])
            ++flat;
    EXPECT_LT(flat, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerLevels,
                         ::testing::Values(TLevelCase{"TwoTones", 0.3, 0.2, false},
                                           TLevelCase{"OneLoudSourcePassesUnchanged", 0.95, 0,
                                                      false},
                                           TLevelCase{"LoudPairIsLimited", 0.8, 0.8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A source whose clock runs 0.5 % fast or slow would be 100 ms off after 20 s; corrected, its
// clicks land on the whole seconds of the capture clock.
class MixerDrift : public MixerFixture, public ::testing::WithParamInterface<double> {};

TEST_P(MixerDrift, EachSourceFollowsItsStamps) {
    TSimSource drifting{.frequency = 440, .amplitude = 0.0, .ratio = GetParam(), .clicks = true};
    TSimSource steady{.frequency = 1000, .amplitude = 0.1};
    add(drifting);
    add(steady);
    run({&drifting, &steady}, kStartUs + 20500000);
    EXPECT_EQ(out.gaps, 0);
    ASSERT_EQ(out.firstStampUs, kStartUs);
    const std::vector<double> onsets = ClickOnsets(out.left(0, 30), kRate, 0.5f);
    ASSERT_GE(onsets.size(), 19u);
    for (size_t i = onsets.size() - 5; i < onsets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(onsets[i], std::round(onsets[i]), 0.010);
    }
    EXPECT_NEAR(amplitude(out.left(15, 20), 1000), 0.1, 0.005) << "the other source is untouched";
}

INSTANTIATE_TEST_SUITE_P(FastAndSlow, MixerDrift, ::testing::Values(1.005, 0.995));

// The second source delivers nothing from 1 s to 2 s: the first goes on with at most the lag
// bound of delay, the time line stays continuous, and the second is back in place afterwards.
TEST_F(MixerFixture, AStalledSourceDoesNotHoldTheOtherUp) {
    TSimSource a{.frequency = 440, .amplitude = 0.3};
    TSimSource b{.frequency = 1000, .amplitude = 0.2};
    add(a);
    add(b);
    std::int64_t worstBehindUs = 0;
    run({&a, &b}, kStartUs + 3000000, [&](const TSimSource& src, std::int64_t now) {
        if (now >= kStartUs + 1000000)
            worstBehindUs = std::max(worstBehindUs, now - mixer.HandedOutUntilUs());
        return &src == &a || now < kStartUs + 1000000 || now >= kStartUs + 2000000;
    });
    EXPECT_EQ(out.gaps, 0);
    EXPECT_LT(worstBehindUs, kLagUs + 100000) << "a buffer and a step on top of the lag bound";
    EXPECT_GT(out.seconds(), 2.8);
    EXPECT_NEAR(amplitude(out.left(1.4, 1.9), 440), 0.3, 0.01);
    EXPECT_LT(amplitude(out.left(1.4, 1.9), 1000), 0.01) << "silence where the source stalled";
    EXPECT_NEAR(amplitude(out.left(2.3, 2.6), 1000), 0.2, 0.01) << "back after the stall";
    // What is missing is reported: the second it did not deliver (to within a buffer or two).
    EXPECT_NEAR(double(mixer.LateUs(b.index)), 1000000.0, 100000.0);
    EXPECT_EQ(mixer.LateUs(a.index), 0);
}

// A source whose server hands its sound out in bursts of two seconds is waited for, from the
// start on: its sound is all there, in place, and so is the other's.
TEST_F(MixerFixture, ASourceThatDeliversInBurstsIsWaitedFor) {
    TSimSource a{.frequency = 440, .amplitude = 0.3};
    TSimSource b{.frequency = 1000, .amplitude = 0.2, .burstUs = 2000000};
    add(a);
    add(b);
    run({&a, &b}, kStartUs + 8000000);
    EXPECT_EQ(out.gaps, 0);
    ASSERT_GT(out.seconds(), 5.9);
    EXPECT_EQ(out.firstStampUs, kStartUs);
    EXPECT_NEAR(amplitude(out.left(0.1, 5.9), 440), 0.3, 0.01);
    EXPECT_NEAR(amplitude(out.left(0.1, 5.9), 1000), 0.2, 0.01);
    EXPECT_EQ(mixer.LateUs(b.index), 0) << "nothing of the bursts is missing";
}

// The whole capture stands still for 2.5 s (a busy machine gives none of its threads the CPU)
// just before a source that delivers in bursts of two seconds is due; then each source's backlog
// arrives at once, in either order. Time in which nothing at all was delivered is not counted
// against either source: both are there, in place, before and after the stall.
class MixerStall : public MixerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MixerStall, AStallOfTheWholeCaptureLosesNoSource) {
    const bool burstyFirst = GetParam();
    TSimSource prompt{.frequency = 440, .amplitude = 0.3};
    TSimSource bursty{.frequency = 1000, .amplitude = 0.2, .burstUs = 2000000};
    add(prompt);
    add(bursty);
    frozenFromUs = kStartUs + 3900000;
    frozenUntilUs = kStartUs + 6400000;
    if (burstyFirst)
        run({&bursty, &prompt}, kStartUs + 10000000);
    else
        run({&prompt, &bursty}, kStartUs + 10000000);
    EXPECT_EQ(out.gaps, 0);
    ASSERT_GT(out.seconds(), 7.9);
    EXPECT_EQ(out.firstStampUs, kStartUs);
    for (double from = 0.5; from < 7.9; from += 0.5) {
        SCOPED_TRACE(from);
        EXPECT_NEAR(amplitude(out.left(from, from + 0.5), 440), 0.3, 0.01);
        EXPECT_NEAR(amplitude(out.left(from, from + 0.5), 1000), 0.2, 0.01);
    }
    EXPECT_EQ(mixer.LateUs(prompt.index), 0);
    EXPECT_EQ(mixer.LateUs(bursty.index), 0);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, MixerStall, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "BurstyFirst" : "PromptFirst");
                         });

// A source that ended holds nothing back: the output keeps up with the remaining one.
TEST_F(MixerFixture, AnEndedSourceLeavesTheOtherAlone) {
    TSimSource a{.frequency = 440, .amplitude = 0.3};
    TSimSource b{.frequency = 1000, .amplitude = 0.2};
    add(a);
    add(b);
    run({&a, &b}, kStartUs + 1000000);
    mixer.SourceEnded(b.index);
    run({&a}, kStartUs + 3000000);
    EXPECT_EQ(out.gaps, 0);
    // Everything the first source delivered is out, but for the few samples of delay of the
    // resampler and the limiter.
    EXPECT_NEAR(double(mixer.HandedOutUntilUs()), double(a.timeOf(a.produced)), 3000)
        << "nothing is held back";
    EXPECT_NEAR(amplitude(out.left(1.5, 2.9), 440), 0.3, 0.01);
    EXPECT_LT(amplitude(out.left(1.5, 2.9), 1000), 0.01);
    EXPECT_EQ(mixer.LateUs(b.index), 0) << "an ended source is not missing";
}

} // namespace
