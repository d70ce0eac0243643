// The sound of two sources at once: the URL's source and the desktop's sound (the default
// output's monitor), each on a wave-in device of its own with four short buffers, both fed into
// one mixer whose output becomes the sound stream's packets. When one source ends during the
// recording the other goes on alone; the sound ends when both have.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "GDICapture.h"
#include "SoundMixer.h"

namespace {

// The mixer hands out a stretch once both sources delivered it, so the sources record in short
// buffers (40 ms); a source later than usual by more than the lag bound counts as silent.
constexpr int kBuffersPerSecond = 25;
constexpr std::int64_t kLagBoundUs = 300000;
constexpr int kBuffers = 4;

} // namespace

struct TGdiSoundSource {
    TGdiMixedSound* owner = nullptr;
    int index = -1;        // in the mixer
    const char* name = ""; // for the log
    std::unique_ptr<IWaveIn> device;
    IWaveIn* handle = nullptr; // cleared when the source ended by itself
    std::array<TWaveHdr, kBuffers> hdr{};
    std::array<std::vector<std::uint8_t>, kBuffers> buf;
    int next = 0; // the buffer to hand back next
};

struct TGdiMixedSound {
    explicit TGdiMixedSound(Tgdi_capture* c)
        : ctx(c), mixer(c->sample_rate, c->channels, kLagBoundUs,
                        [this](const std::int16_t* samples, int frames, std::int64_t stamp) {
                            deliver(samples, frames, stamp);
                        }) {}

    void deliver(const std::int16_t* samples, int frames, std::int64_t stamp) {
        if (stopped)
            return;
        const std::int64_t duration = std::int64_t(frames) * 1000000 / ctx->sample_rate;
        const int bytes = frames * ctx->channels * int(sizeof(std::int16_t));
        if (!gdi_deliver_sound(ctx, stamp, duration, reinterpret_cast<const std::uint8_t*>(samples),
                               bytes))
            stopped = true;
    }

    Tgdi_capture* ctx;
    std::mutex lock; // serialises the two capture threads' use of the mixer; guards what follows
    TSoundMixer mixer;
    std::array<TGdiSoundSource, 2> sources;
    int alive = 0;
    bool stopped = false; // the device stopped on a failure of the mix
    // Set before the devices are reset and closed: their last callbacks are ignored.
    std::atomic<bool> closing{false};
};

namespace {

constexpr int kInput = 0;
constexpr int kDesktop = 1;

// The source delivers nothing more (it closed by itself, or its buffers cannot be handed back):
// the other goes on alone, with one log line; without either the sound ends, as with a single
// source.
void sourceEnded(TGdiSoundSource* src) {
    TGdiMixedSound* m = src->owner;
    Tgdi_capture* ctx = m->ctx;
    std::lock_guard lock(m->lock);
    if (!src->handle)
        return;
    src->handle = nullptr;
    m->mixer.SourceEnded(src->index);
    if (--m->alive > 0) {
        const TGdiSoundSource& other = m->sources[src->index == kInput ? kDesktop : kInput];
        av_log(ctx->s, AV_LOG_WARNING, "The %s stopped; the recording goes on with the %s.\n",
               src->name, other.name);
        return;
    }
    m->mixer.Flush();
    av_log(ctx->s, AV_LOG_INFO, "waveIn device closed.\n");
    gdi_stop(ctx, 0);
}

void handBack(TGdiSoundSource* src) {
    if (!src->handle)
        return;
    if (TWaveResult r = src->handle->add_buffer(&src->hdr[size_t(src->next)])) {
        gdi_log_wave_error(src->owner->ctx, r);
        sourceEnded(src);
        return;
    }
    src->next = (src->next + 1) % kBuffers;
}

// The callback of both devices (instance = its source); runs on that device's capture thread.
void mixedCallback(IWaveIn*, unsigned msg, void* instance, TWaveHdr* hdr) {
    auto* src = static_cast<TGdiSoundSource*>(instance);
    TGdiMixedSound* m = src->owner;
    Tgdi_capture* ctx = m->ctx;
    if (gdi_load(ctx->Stoped) || m->closing.load())
        return;
    if (msg == WIM_OPEN) {
        av_log(ctx->s, AV_LOG_INFO, "waveIn device opened (%s).\n", src->name);
        return;
    }
    if (msg == WIM_CLOSE) {
        sourceEnded(src);
        return;
    }
    if (msg != WIM_DATA || !hdr)
        return;
    std::int64_t duration = 0;
    const std::int64_t stamp = gdi_wave_stamp(ctx, hdr, &duration);
    {
        std::lock_guard lock(m->lock);
        if (hdr->bytes_recorded > 0 &&
            !m->mixer.Push(src->index, hdr->data, int(hdr->bytes_recorded), stamp,
                           ctx->clock->now())) {
            av_log(ctx->s, AV_LOG_ERROR, "The sound could not be mixed.\n");
            gdi_stop(ctx, AVERROR(ENOMEM));
            return;
        }
        if (m->stopped)
            return;
    }
    handBack(src);
}

// Opens one source and queues its buffers; it records once started.
TWaveResult openSource(TGdiSoundSource* src, std::uint32_t device, const TWaveFormat& f) {
    IWaveInSystem& system = WaveInSystem();
    TWaveInSession session(system);
    if (TWaveResult r = system.query(device, f))
        return r;
    // A source that goes away ends: the server does not move it to another source (which might
    // be the other one being mixed).
    if (TWaveResult r = system.open_fixed(&src->device, device, f, mixedCallback, src))
        return r;
    src->handle = src->device.get();
    {
        std::lock_guard lock(src->owner->lock);
        ++src->owner->alive;
    }
    const std::uint32_t length = std::max<std::uint32_t>(
        f.block_align, f.avg_bytes_per_sec / kBuffersPerSecond / f.block_align * f.block_align);
    for (int i = 0; i < kBuffers; ++i) {
        src->buf[size_t(i)].assign(length, 0);
        src->hdr[size_t(i)] = TWaveHdr{};
        src->hdr[size_t(i)].data = src->buf[size_t(i)].data();
        src->hdr[size_t(i)].buffer_length = length;
        if (TWaveResult r = src->device->prepare_header(&src->hdr[size_t(i)]))
            return r;
    }
    for (int i = 0; i < kBuffers; ++i)
        if (TWaveResult r = src->device->add_buffer(&src->hdr[size_t(i)]))
            return r;
    return 0;
}

} // namespace

int gdi_open_mixed_wave(Tgdi_capture* ctx) {
    // The mixer makes S16 whatever the sources record in; they record in it too.
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->sample_format = 16;
    ctx->wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    gdi_set_wave_format(ctx);
    const TWaveFormat& f = ctx->WaveFormat;

    ctx->mixed = new (std::nothrow) TGdiMixedSound(ctx);
    if (!ctx->mixed) {
        av_log(ctx->s, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
        return -1;
    }
    TGdiMixedSound* m = ctx->mixed;
    const char* names[2] = {"sound input", "desktop sound"};
    for (int i = 0; i < 2; ++i) {
        TGdiSoundSource& src = m->sources[size_t(i)];
        src.owner = m;
        src.name = names[i];
        std::string err;
        src.index = m->mixer.AddSource(
            TMixerInput{ctx->sample_rate, ctx->channels, AV_SAMPLE_FMT_S16}, err);
        if (src.index < 0) {
            av_log(ctx->s, AV_LOG_ERROR, "%s\n", err.c_str());
            return -1;
        }
    }
    // The desktop first: without it the input is recorded on its own, as usual.
    if (TWaveResult r = openSource(&m->sources[kDesktop], WAVE_DESKTOP_MONITOR, f)) {
        av_log(ctx->s, AV_LOG_WARNING,
               "The desktop sound cannot be recorded (%s); recording the sound input alone.\n",
               gdi_wave_error_text(r).c_str());
        gdi_close_mixed_wave(ctx);
        return 0;
    }
    if (TWaveResult r = openSource(&m->sources[kInput], ctx->device, f)) {
        gdi_log_wave_error(ctx, r);
        return -1;
    }
    for (TGdiSoundSource& src : m->sources)
        if (TWaveResult r = src.device->start()) {
            gdi_log_wave_error(ctx, r);
            return -1;
        }
    return 1;
}

void gdi_close_mixed_wave(Tgdi_capture* ctx) {
    TGdiMixedSound* m = ctx->mixed;
    if (!m)
        return;
    m->closing.store(true);
    for (TGdiSoundSource& src : m->sources)
        if (src.device)
            src.device->reset();
    for (TGdiSoundSource& src : m->sources)
        if (src.device)
            src.device->close(); // no callback runs after this
    // Sound that did not come in time to be mixed is missing from the file: say how much, and of
    // which source.
    for (const TGdiSoundSource& src : m->sources) {
        const std::int64_t late = src.index >= 0 ? m->mixer.LateUs(src.index) : 0;
        if (late > 0)
            av_log(ctx->s, AV_LOG_WARNING,
                   "%.2f s of the %s did not come in time to be mixed and is missing from "
                   "the recording.\n",
                   double(late) / 1e6, src.name);
    }
    delete m;
    ctx->mixed = nullptr;
}
