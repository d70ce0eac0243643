// Mixing the URL's source with the desktop's sound.
#include "GdiMixedSound.h"

#include <algorithm>
#include <new>
#include <string>

#include "GDICapture.h"
#include "GdiPacketQueue.h"
#include "GdiSound.h"
#include "GdiTimeline.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The mixer hands out a stretch once both sources delivered it, so the sources record in short
// buffers (40 ms); a source later than usual by more than the lag bound counts as silent.
constexpr int kBuffersPerSecond = 25;
constexpr std::int64_t kLagBoundUs = 300000;

constexpr int kInput = 0;
constexpr int kDesktop = 1;

} // namespace

TGdiMixedSound::TGdiMixedSound(TGdiSound& sound)
    : FSound(sound), FMixer(sound.Format().samples_per_sec, sound.Format().channels, kLagBoundUs,
                            [this](const float* samples, int frames, std::int64_t stamp) {
                                Deliver(samples, frames, stamp);
                            }) {}

void TGdiMixedSound::Deliver(const float* samples, int frames, std::int64_t stamp) {
    if (FStopped)
        return;
    const TWaveFormat& f = FSound.Format();
    const std::int64_t duration = std::int64_t(frames) * 1000000 / f.samples_per_sec;
    const int bytes = frames * f.channels * int(sizeof(float));
    if (!FSound.Deliver(stamp, duration, reinterpret_cast<const std::uint8_t*>(samples), bytes))
        FStopped = true;
}

// The source delivers nothing more (it closed by itself, or its buffers cannot be handed back):
// the other goes on alone, with one log line; without either the sound ends, as with a single
// source.
void TGdiMixedSound::SourceEnded(TSource& src) {
    AVFormatContext* s = FSound.LogContext();
    std::lock_guard lock(FLock);
    if (!src.handle)
        return;
    src.handle = nullptr;
    FMixer.SourceEnded(src.index);
    if (--FAlive > 0) {
        const TSource& other = FSources[src.index == kInput ? kDesktop : kInput];
        av_log(s, AV_LOG_WARNING, "The %s stopped; the recording goes on with the %s.\n", src.name,
               other.name);
        return;
    }
    FMixer.Flush();
    av_log(s, AV_LOG_INFO, "waveIn device closed.\n");
    FSound.Queue().Stop(0);
}

void TGdiMixedSound::HandBack(TSource& src) {
    if (!src.handle)
        return;
    if (TWaveResult r = src.handle->add_buffer(&src.hdr[size_t(src.next)])) {
        FSound.LogWaveError(r);
        SourceEnded(src);
        return;
    }
    src.next = (src.next + 1) % kBuffers;
}

void TGdiMixedSound::Callback(IWaveIn*, unsigned msg, void* instance, TWaveHdr* hdr) {
    auto* src = static_cast<TSource*>(instance);
    src->owner->OnMessage(*src, msg, hdr);
}

// Runs on the source's capture thread.
void TGdiMixedSound::OnMessage(TSource& src, unsigned msg, TWaveHdr* hdr) {
    AVFormatContext* s = FSound.LogContext();
    TGdiPacketQueue& queue = FSound.Queue();
    if (queue.Stopped() || FClosing.load())
        return;
    if (msg == WIM_OPEN) {
        av_log(s, AV_LOG_INFO, "waveIn device opened (%s).\n", src.name);
        return;
    }
    if (msg == WIM_CLOSE) {
        SourceEnded(src);
        return;
    }
    if (msg != WIM_DATA || !hdr)
        return;
    std::int64_t duration = 0;
    const std::int64_t stamp = FSound.Stamp(hdr, &duration);
    {
        std::lock_guard lock(FLock);
        if (hdr->bytes_recorded > 0 && !FMixer.Push(src.index, hdr->data, int(hdr->bytes_recorded),
                                                    stamp, FSound.Timeline().Clock().now())) {
            av_log(s, AV_LOG_ERROR, "The sound could not be mixed.\n");
            queue.Stop(AVERROR(ENOMEM));
            return;
        }
        if (FStopped)
            return;
    }
    HandBack(src);
}

TWaveResult TGdiMixedSound::OpenSource(TSource& src, std::uint32_t device, const TWaveFormat& f) {
    IWaveInSystem& system = WaveInSystem();
    TWaveInSession session(system);
    if (TWaveResult r = system.query(device, f))
        return r;
    // A source that goes away ends: the server does not move it to another source (which might
    // be the other one being mixed).
    if (TWaveResult r = system.open_fixed(&src.device, device, f, &TGdiMixedSound::Callback, &src))
        return r;
    src.handle = src.device.get();
    {
        std::lock_guard lock(FLock);
        ++FAlive;
    }
    const std::uint32_t length = std::max<std::uint32_t>(
        f.block_align, f.avg_bytes_per_sec / kBuffersPerSecond / f.block_align * f.block_align);
    for (int i = 0; i < kBuffers; ++i) {
        src.buf[size_t(i)].assign(length, 0);
        src.hdr[size_t(i)] = TWaveHdr{};
        src.hdr[size_t(i)].data = src.buf[size_t(i)].data();
        src.hdr[size_t(i)].buffer_length = length;
        if (TWaveResult r = src.device->prepare_header(&src.hdr[size_t(i)]))
            return r;
    }
    for (int i = 0; i < kBuffers; ++i)
        if (TWaveResult r = src.device->add_buffer(&src.hdr[size_t(i)]))
            return r;
    return 0;
}

int TGdiMixedSound::Open(TGdiSound& sound, std::unique_ptr<TGdiMixedSound>& out) {
    AVFormatContext* s = sound.LogContext();
    const TWaveFormat& f = sound.Format();
    out.reset(new (std::nothrow) TGdiMixedSound(sound));
    if (!out) {
        av_log(s, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
        return -1;
    }
    TGdiMixedSound& m = *out;
    const char* names[2] = {"sound input", "desktop sound"};
    for (int i = 0; i < 2; ++i) {
        TSource& src = m.FSources[size_t(i)];
        src.owner = &m;
        src.name = names[i];
        std::string err;
        src.index = m.FMixer.AddSource(
            TMixerInput{int(f.samples_per_sec), int(f.channels), AV_SAMPLE_FMT_S16}, err);
        if (src.index < 0) {
            av_log(s, AV_LOG_ERROR, "%s\n", err.c_str());
            return -1;
        }
    }
    // The desktop first: without it the input is recorded on its own, as usual.
    if (TWaveResult r = m.OpenSource(m.FSources[kDesktop], WAVE_DESKTOP_MONITOR, f)) {
        av_log(s, AV_LOG_WARNING,
               "The desktop sound cannot be recorded (%s); recording the sound input alone.\n",
               TGdiSound::ErrorText(r).c_str());
        out.reset();
        return 0;
    }
    if (TWaveResult r = m.OpenSource(m.FSources[kInput], sound.Device(), f)) {
        sound.LogWaveError(r);
        return -1;
    }
    for (TSource& src : m.FSources)
        if (TWaveResult r = src.device->start()) {
            sound.LogWaveError(r);
            return -1;
        }
    return 1;
}

TGdiMixedSound::~TGdiMixedSound() {
    FClosing.store(true);
    for (TSource& src : FSources)
        if (src.device)
            src.device->reset();
    for (TSource& src : FSources)
        if (src.device)
            src.device->close(); // no callback runs after this
    // Sound that did not come in time to be mixed is missing from the file: say how much, and of
    // which source.
    for (const TSource& src : FSources) {
        const std::int64_t late = src.index >= 0 ? FMixer.LateUs(src.index) : 0;
        if (late > 0)
            av_log(FSound.LogContext(), AV_LOG_WARNING,
                   "%.2f s of the %s did not come in time to be mixed and is missing from "
                   "the recording.\n",
                   double(late) / 1e6, src.name);
    }
}
