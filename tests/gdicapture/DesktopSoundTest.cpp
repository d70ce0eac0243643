// The capture device with the desktop's sound, on the fake wave-in layer: the input (440 Hz) and
// the desktop (1000 Hz) mixed into one sound stream, the desktop alone, and the faults: no
// desktop sound to record, one source or both ending during the recording.
#include "DeviceTest.h"

#include <cmath>

#include "FakeWaveIn.h"
#include "TestMedia.h"

namespace {

struct TSound {
    std::vector<float> left;
    std::vector<std::int64_t> pts, ends; // of each packet: first sample and end, in us
    int result = 0;                      // what ended the reading: 0 or the AVERROR
    double seconds() const { return double(left.size()) / 44100; }
    double amplitude(double frequency) const {
        // Past the first half second, when both sources are under way.
        const std::vector<float> part(left.begin() + std::min<size_t>(left.size(), 22050),
                                      left.end());
        return 2 * std::sqrt(TonePower(part, 44100, frequency));
    }
    // Packets that do not start where the previous one ended (more than 1 ms off).
    int gaps() const {
        int n = 0;
        for (size_t i = 1; i < pts.size(); ++i)
            n += std::llabs(pts[i] - ends[i - 1]) > 1000;
        return n;
    }
};

class DesktopSoundFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetWaveInSystem(&wave);
        pkt = av_packet_alloc();
    }
    void TearDown() override {
        CloseAppInput(&s);
        av_packet_free(&pkt);
        SetWaveInSystem(nullptr);
        EXPECT_EQ(wave.alive.load(), 0) << "every device is closed";
    }
    // Reads the sound for about `seconds` of sound, or until the device ends it.
    TSound read(double seconds) {
        TSound out;
        for (int i = 0; i < 2000 && out.seconds() < seconds; ++i) {
            const int r = ReadPacket(s, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            if (r < 0) {
                out.result = r;
                break;
            }
            const int frames = AppendLeft(s, pkt, out.left);
            out.pts.push_back(pkt->pts);
            out.ends.push_back(pkt->pts + std::int64_t(frames) * 1000000 / 44100);
            av_packet_unref(pkt);
        }
        return out;
    }
    TFakeWaveInSystem wave;
    AVFormatContext* s = nullptr;
    AVPacket* pkt = nullptr;
};

struct TModeCase {
    const char* name;
    const char* mode;
    double input, desktop; // expected amplitudes of 440 Hz and 1000 Hz
};

class DesktopSoundModes : public DesktopSoundFixture,
                          public ::testing::WithParamInterface<TModeCase> {};

TEST_P(DesktopSoundModes, RecordsTheChosenSources) {
    const TModeCase& c = GetParam();
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=1", {{"desktop_sound", c.mode}}, &s), 0);
    // The mix comes as the mixer makes it, float on the capture clock; a single source as its
    // device records it.
    const bool mixed = std::string(c.mode) == "mix";
    EXPECT_EQ(s->streams[0]->codecpar->codec_id,
              mixed ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(av_dict_get(s->streams[0]->metadata, kAppStreamOnCaptureClock, nullptr, 0) != nullptr,
              mixed);
    const TSound sound = read(2.0);
    ASSERT_EQ(sound.result, 0);
    EXPECT_EQ(sound.gaps(), 0);
    EXPECT_NEAR(sound.amplitude(440), c.input, 0.02);
    EXPECT_NEAR(sound.amplitude(1000), c.desktop, 0.02);
    EXPECT_EQ(log.at(AV_LOG_WARNING), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, DesktopSoundModes,
                         ::testing::Values(TModeCase{"InputAlone", "off", 0.5, 0},
                                           TModeCase{"Mixed", "mix", 0.5, 0.25},
                                           TModeCase{"DesktopAlone", "only", 0, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopSoundFixture, WithoutDesktopSoundTheInputIsRecordedAloneWithOneLine) {
    wave.config.has_monitor = false;
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=", {{"desktop_sound", "mix"}}, &s), 0);
    EXPECT_EQ(s->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
    const TSound sound = read(1.0);
    EXPECT_EQ(sound.result, 0);
    EXPECT_NEAR(sound.amplitude(440), 0.5, 0.02);
    EXPECT_EQ(log.at(AV_LOG_WARNING),
              std::vector<std::string>{"The desktop sound cannot be recorded (No such entity); "
                                       "recording the sound input alone.\n"});
    EXPECT_EQ(wave.opened.load(), 1);
    EXPECT_EQ(wave.last_device.load(), WAVE_MAPPER);
}

TEST_F(DesktopSoundFixture, DesktopAloneWithoutDesktopSoundFails) {
    wave.config.has_monitor = false;
    TLogCapture log;
    EXPECT_EQ(OpenDevice("audio=", {{"desktop_sound", "only"}}, &s), AVERROR(EIO));
    EXPECT_EQ(log.at(AV_LOG_ERROR), std::vector<std::string>{"No such entity\n"});
}

// A source ends after about a second (25 buffers of 40 ms): the other goes on, one
// line names the one that stopped; the sound ends only when both have.
struct TEndCase {
    const char* name;
    int inputBuffers, desktopBuffers; // buffers before the source closes; -1 never
    const char* line;                 // the warning, or null
    bool ends;                        // the sound ends (EOF)
};

class DesktopSoundEnds : public DesktopSoundFixture,
                         public ::testing::WithParamInterface<TEndCase> {};

TEST_P(DesktopSoundEnds, TheOtherSourceGoesOn) {
    const TEndCase& c = GetParam();
    wave.config.buffers_before_close = c.inputBuffers;
    wave.config.monitor_buffers_before_close = c.desktopBuffers;
    TLogCapture log;
    ASSERT_EQ(OpenDevice("audio=", {{"desktop_sound", "mix"}}, &s), 0);
    const TSound sound = read(2.5);
    std::vector<std::string> warnings;
    if (c.line)
        warnings.push_back(c.line);
    EXPECT_EQ(log.at(AV_LOG_WARNING), warnings);
    EXPECT_EQ(sound.gaps(), 0);
    if (c.ends) {
        EXPECT_EQ(sound.result, AVERROR_EOF);
        EXPECT_TRUE(log.contains("waveIn device closed."));
        EXPECT_LT(sound.seconds(), 1.5);
        return;
    }
    EXPECT_EQ(sound.result, 0);
    EXPECT_GE(sound.seconds(), 2.5);
    // The last second holds the remaining source only.
    const TSound tail{std::vector<float>(sound.left.end() - 44100, sound.left.end()), {}, {}, 0};
    const bool inputLeft = c.inputBuffers < 0;
    EXPECT_NEAR(2 * std::sqrt(TonePower(tail.left, 44100, 440)), inputLeft ? 0.5 : 0, 0.02);
    EXPECT_NEAR(2 * std::sqrt(TonePower(tail.left, 44100, 1000)), inputLeft ? 0 : 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DesktopSoundEnds,
    ::testing::Values(
        TEndCase{"DesktopStops", -1, 25,
                 "The desktop sound stopped; the recording goes on with the sound input.\n", false},
        TEndCase{"InputStops", 25, -1,
                 "The sound input stopped; the recording goes on with the desktop sound.\n", false},
        TEndCase{"BothStop", 25, 30,
                 "The sound input stopped; the recording goes on with the desktop sound.\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
