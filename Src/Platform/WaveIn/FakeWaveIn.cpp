#include "FakeWaveIn.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "WaveRing.h"

namespace {

constexpr std::int64_t kPollUs = 2000;
// The fake records in fragments of 20 ms, as a sound server hands them out.
constexpr std::int64_t kFragmentsPerSecond = 50;

class TFakeWaveIn : public IWaveIn {
public:
    TFakeWaveIn(TFakeWaveInSystem* owner, std::uint32_t device, const TWaveFormat& format,
                TWaveInProc callback, void* instance)
        : FOwner(owner), FConfig(configFor(owner->config, device)), FFormat(format),
          FClock(owner->config.clock ? owner->config.clock : &CaptureClock()),
          FRing(this, format, callback, instance) {
        ++FOwner->alive;
        FRing.Starting();
        FThread = std::thread(&TFakeWaveIn::run, this);
    }
    ~TFakeWaveIn() override {
        close();
        --FOwner->alive;
    }

    TWaveResult prepare_header(TWaveHdr* hdr) override {
        return FConfig.prepare_error ? FConfig.prepare_error : FRing.Prepare(hdr);
    }
    TWaveResult add_buffer(TWaveHdr* hdr) override {
        if (FConfig.add_buffers_before_failure >= 0 &&
            FAdded.fetch_add(1) >= FConfig.add_buffers_before_failure)
            return FConfig.add_buffer_error;
        return FRing.Add(hdr);
    }
    TWaveResult start() override {
        return FConfig.start_error ? FConfig.start_error : FRing.Start();
    }
    TWaveResult reset() override { return FRing.Reset(nullptr); }
    TWaveResult close() override {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        return 0;
    }

private:
    static TFakeWaveInConfig configFor(TFakeWaveInConfig config, std::uint32_t device) {
        if (device == WAVE_DESKTOP_MONITOR) {
            config.frequency = config.monitor_frequency;
            config.amplitude = config.monitor_amplitude;
            config.buffers_before_close = config.monitor_buffers_before_close;
        }
        return config;
    }

    // Records a sine paced on the clock while the ring accepts; a starved or stopped recording
    // starts its schedule again. Each full buffer is stamped with the clock time of its last
    // sample.
    void run() {
        FRing.Open();
        const double rate = double(FFormat.samples_per_sec) * FConfig.rate_ratio;
        const std::int64_t block = FFormat.block_align ? FFormat.block_align : 1;
        const std::int64_t fragment =
            std::max<std::int64_t>(1, FFormat.samples_per_sec / kFragmentsPerSecond);
        std::vector<std::uint8_t> samples(size_t(fragment * block));
        std::int64_t t0 = 0;
        std::int64_t frames = 0; // sample frames produced since t0
        int delivered = 0;
        auto timeOf = [&](std::int64_t frame) {
            return t0 + std::int64_t(double(frame) * 1e6 / rate);
        };
        while (!FStop.load()) {
            FRing.ServeReset();
            if (!FRing.Accepting()) {
                FClock->sleep(kPollUs);
                t0 = 0;
                continue;
            }
            if (t0 == 0) {
                t0 = FClock->now();
                frames = 0;
            }
            const std::int64_t due = timeOf(frames + fragment);
            for (std::int64_t now = FClock->now(); now < due && !FStop.load(); now = FClock->now())
                FClock->sleep(std::min<std::int64_t>(due - now, kPollUs));
            if (FStop.load())
                break;
            fill(samples.data(), fragment, frames);
            delivered += FRing.Write(
                samples.data(), samples.size(), [&](TWaveHdr* hdr, std::size_t consumed) {
                    hdr->latency_us = FConfig.latency_us;
                    hdr->done_time_us = timeOf(frames + std::int64_t(consumed) / block);
                    ++FOwner->delivered;
                });
            frames += fragment;
            if (FConfig.buffers_before_close >= 0 && delivered >= FConfig.buffers_before_close)
                break;
        }
        FRing.End();
    }

    void fill(std::uint8_t* data, std::int64_t n, std::int64_t first) {
        const int ch = FFormat.channels ? FFormat.channels : 1;
        for (std::int64_t i = 0; i < n; ++i) {
            const double v =
                FConfig.amplitude * std::sin(2 * M_PI * FConfig.frequency * double(first + i) /
                                             double(FFormat.samples_per_sec));
            for (int c = 0; c < ch; ++c) {
                if (FFormat.bits_per_sample == 8) {
                    *data++ = std::uint8_t(128 + std::lround(v * 127));
                } else {
                    const auto s = std::int16_t(std::lround(v * 32767));
                    *data++ = std::uint8_t(s & 0xff);
                    *data++ = std::uint8_t((s >> 8) & 0xff);
                }
            }
        }
    }

    TFakeWaveInSystem* FOwner;
    TFakeWaveInConfig FConfig;
    TWaveFormat FFormat;
    IClock* FClock;
    TWaveRing FRing;
    std::atomic<int> FAdded{0};
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

} // namespace

namespace {

// PA_ERR_NOENTITY for a device the layer does not have, else 0.
TWaveResult checkDevice(const TFakeWaveInConfig& config, std::uint32_t device) {
    if (device == WAVE_DESKTOP_MONITOR)
        return config.has_monitor ? 0 : 5;
    return device != WAVE_MAPPER && device >= config.devices ? 5 : 0;
}

} // namespace

TWaveResult TFakeWaveInSystem::query(std::uint32_t device, const TWaveFormat& format) {
    if (checkDevice(config, device))
        return 5; // PA_ERR_NOENTITY
    if (format.bits_per_sample != 8 && format.bits_per_sample != 16)
        return 19; // PA_ERR_NOTSUPPORTED
    return config.query_error;
}

TWaveResult TFakeWaveInSystem::open(std::unique_ptr<IWaveIn>* out, std::uint32_t device,
                                    const TWaveFormat& format, TWaveInProc callback,
                                    void* instance) {
    out->reset();
    if (config.open_error)
        return config.open_error;
    if (TWaveResult e = checkDevice(config, device))
        return e;
    last_device = device;
    ++opened;
    *out = std::make_unique<TFakeWaveIn>(this, device, format, callback, instance);
    return 0;
}
