// The desktop's sound in recordings through the main window: mixed with the input, and left alone
// when the input vanishes.
#include "RecordingFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <QProcess>

#include <pulse/simple.h>

namespace {

// Plays into the default output (the test server's null sink) on a thread of its own until it
// is destroyed: a 1000 Hz tone at 0.3 of full scale with a loud 5 ms click every second.
class TDesktopPlayer {
public:
    TDesktopPlayer() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        int err = 0;
        FStream = pa_simple_new(nullptr, "kvc-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                                nullptr, nullptr, &err);
        if (FStream)
            FThread = std::thread([this] { play(); });
    }
    ~TDesktopPlayer() {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        if (FStream)
            pa_simple_free(FStream);
    }
    bool ok() const { return FStream != nullptr; }

private:
    void play() {
        std::vector<std::int16_t> block(2 * 441); // 10 ms
        for (std::int64_t n = 0; !FStop.load();) {
            for (std::size_t i = 0; i < block.size() / 2; ++i, ++n) {
                // The click: 5 ms of 2 kHz at 0.95 under a raised cosine.
                const std::int64_t k = n % 44100;
                const double v = k < 220
                                     ? 0.95 * (0.5 - 0.5 * std::cos(2 * M_PI * double(k) / 220)) *
                                           std::sin(2 * M_PI * 2000.0 * double(k) / 44100)
                                     : 0.3 * std::sin(2 * M_PI * 1000.0 * double(n) / 44100);
                block[2 * i] = block[2 * i + 1] = std::int16_t(std::lround(v * 32767));
            }
            int err = 0;
            if (pa_simple_write(FStream, block.data(), block.size() * 2, &err) < 0)
                return;
        }
    }
    pa_simple* FStream = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// pactl with an argument vector; its standard output, or empty on failure.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The amplitude of a tone within 1 % of `frequency` (a source's clock correction may shift its
// pitch by that much, and not always by the same) in the sound from fromS to toS: the mean over
// quarter seconds of the strongest frequency in that band.
double toneLevel(const std::vector<float>& mono, double fromS, double toS, double frequency) {
    const std::size_t quarter = 44100 / 4;
    const auto from = std::min(mono.size(), std::size_t(std::max(fromS, 0.0) * 44100));
    const auto to = std::min(mono.size(), std::size_t(std::max(toS, 0.0) * 44100));
    double sum = 0;
    int parts = 0;
    for (std::size_t at = from; at + quarter <= to; at += quarter, ++parts) {
        const std::vector<float> part(mono.begin() + long(at), mono.begin() + long(at + quarter));
        double power = 0;
        for (double f = frequency * 0.99; f <= frequency * 1.01; f += 1.0)
            power = std::max(power, TonePower(part, 44100, f));
        sum += 2 * std::sqrt(power);
    }
    return parts ? sum / parts : 0;
}

// The sine source as input and the desktop's sound (a tone with a click every second played into
// the null sink) mixed into one track: both tones in it, below full scale, the clicks a second
// apart, the sound alongside the picture.
TEST_F(RecordingFixture, InputAndDesktopSoundMixed) {
    TDesktopPlayer player;
    ASSERT_TRUE(player.ok());
    RecorderOptions.RecordDesktopSound = true;
    pumpFor(500);
    recordThenStop(6000);
    waitReady();
    EXPECT_FALSE(log().contains("cannot be recorded")) << log().toStdString();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("mixed: file %.2f s, first audio %.3f video %.3f\n", m.durationS, m.firstAudioS,
                m.firstVideoS);
    EXPECT_NEAR(m.firstAudioS, m.firstVideoS, 1.0 / 15);
    // The test server's sine source hands its sound out in bursts of two seconds: what it
    // recorded after its last burst misses the file.
    EXPECT_GT(m.audioEndS, m.lastVideoEndS - 2.5);
    // Past the first second, when both sources are under way; the sine plays at 0.5, the tone at
    // 0.3 (the encoder keeps levels within a few percent).
    const double sine = toneLevel(m.mono, 1.5, m.audioEndS - m.firstAudioS - 0.5, 440);
    const double tone = toneLevel(m.mono, 1.5, m.audioEndS - m.firstAudioS - 0.5, 1000);
    std::printf("mixed: 440 Hz at %.3f, 1000 Hz at %.3f\n", sine, tone);
    // The loud clicks turn the sum down for a moment now and then.
    EXPECT_NEAR(sine, 0.5, 0.12);
    EXPECT_NEAR(tone, 0.3, 0.1);
    float peak = 0;
    for (float v : m.mono)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f) << "the clicks on the tones are limited";
    // The clicks keep their spacing of a second, within a frame.
    // (The desktop's sound settles during its first second: its server's latency figures for
    // it come right only then.) Only a click reaches 0.9: the tones add up to 0.8 at most.
    std::vector<double> onsets;
    for (double t : ClickOnsets(m.mono, 44100, 0.9f))
        if (t > 1.5)
            onsets.push_back(t);
    ASSERT_GE(onsets.size(), 3u);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 1.0, 1.0 / 15) << i;
}

// A source of its own (so that the other tests' sine stays) vanishes during the recording: the
// recording goes on with the desktop's sound, and the log says so once.
TEST_F(RecordingFixture, TheInputVanishingLeavesTheDesktopSound) {
    const QString module = pactl({"load-module", "module-sine-source", "source_name=kvc_mix_sine",
                                  "rate=44100", "frequency=440"});
    if (module.isEmpty())
        GTEST_SKIP() << "the sound server loads no modules (PipeWire)";
    // Unloaded at the end whatever happens (a second unload fails harmlessly).
    const std::shared_ptr<void> unload(nullptr, [module](void*) {
        pactl({"unload-module", module});
    });
    // Device numbers are positions in the server's list of sources.
    const QStringList lines = pactl({"list", "short", "sources"}).split('\n');
    int device = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].split('\t').value(1) == "kvc_mix_sine")
            device = i;
    ASSERT_GE(device, 0) << "the new source is listed";
    TDesktopPlayer player;
    ASSERT_TRUE(player.ok());
    RecorderOptions.RecordDesktopSound = true;
    RecorderOptions.AudioDeviceID = device + 1;
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    // The sine source hands its sound out in bursts of two seconds: the first has come.
    pumpFor(4500);
    pactl({"unload-module", module});
    pumpFor(3000);
    EXPECT_TRUE(IsRecording) << "the recording goes on";
    w->btnStopClick();
    waitReady();
    const QString text = log();
    EXPECT_EQ(text.count("The sound input stopped; the recording goes on with the desktop sound."),
              1)
        << text.toStdString();
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    const double end = m.audioEndS - m.firstAudioS;
    std::printf("vanishing input: sound %.2f s, picture ends %.2f s\n", end, m.lastVideoEndS);
    for (double t = 0; t + 0.5 <= end; t += 0.5)
        std::printf("  %.1f s: 440 Hz %.3f, 1000 Hz %.3f\n", t, toneLevel(m.mono, t, t + 0.5, 440),
                    toneLevel(m.mono, t, t + 0.5, 1000));
    EXPECT_NEAR(m.audioEndS, m.lastVideoEndS, 0.2) << "the sound lasts to the end";
    EXPECT_GT(toneLevel(m.mono, 0.5, 4.0, 440), 0.2) << "the input before it vanished";
    EXPECT_LT(toneLevel(m.mono, end - 2.0, end - 0.3, 440), 0.02) << "gone afterwards";
    EXPECT_NEAR(toneLevel(m.mono, end - 2.0, end - 0.3, 1000), 0.3, 0.1) << "the desktop goes on";
}

} // namespace
