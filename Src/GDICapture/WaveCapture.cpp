// The sound part: the wave-in device with its four rotating buffers, the callback that turns
// filled buffers into packets, the delivery onto the time line and the sound stream.
#include <cstring>
#include <new>

#include "AppInputFormat.h"
#include "GDICapture.h"
#include "GdiMixedSound.h"
#include "GdiPacketQueue.h"
#include "GdiSound.h"
#include "GdiTimeline.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

TGdiSound::TGdiSound(AVFormatContext* s, const TGdiSettings& settings, TGdiTimeline& timeline,
                     TGdiPacketQueue& queue, bool withScreen)
    : FS(s), FSettings(settings), FTimeline(timeline), FQueue(queue), FWithScreen(withScreen),
      FBits(settings.sample_bits), FStreamFmt(settings.sample_fmt),
      FStreamCodec(settings.wave_codec_id), FDeviceNumber(settings.device) {}

TGdiSound::~TGdiSound() {
    FMixed.reset(); // closes both sources
    if (FDevice) {
        FDevice->reset();
        FDevice->close(); // no callback runs after this
        FDevice.reset();
    }
    FHandle = nullptr;
}

std::string TGdiSound::ErrorText(TWaveResult code) {
    return WaveInErrorText(code).substr(0, 255);
}

void TGdiSound::LogWaveError(TWaveResult code) const {
    av_log(FS, AV_LOG_ERROR, "%s\n", ErrorText(code).c_str());
}

void TGdiSound::SetFormat() {
    const int bits = FBits;
    TWaveFormat& f = FFormat;
    f.format_tag = WAVE_FORMAT_PCM;
    f.channels = std::uint16_t(FSettings.channels);
    f.samples_per_sec = std::uint32_t(FSettings.sample_rate);
    f.bits_per_sample = std::uint16_t(bits);
    f.block_align = std::uint16_t(bits * FSettings.channels / 8);
    if (f.block_align == 0)
        f.block_align = 1;
    f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
}

bool TGdiSound::Open() {
    if (FSettings.desktop_sound == GDI_DESKTOP_SOUND_ONLY) {
        FDeviceNumber = WAVE_DESKTOP_MONITOR;
    } else if (FSettings.desktop_sound == GDI_DESKTOP_SOUND_MIX) {
        // The sources record in S16 whatever was asked for, and so does the URL's source alone
        // when there is no desktop sound to mix; the mix itself is handed on as the mixer makes
        // it, in float.
        FStreamFmt = AV_SAMPLE_FMT_S16;
        FStreamCodec = AV_CODEC_ID_PCM_S16LE;
        FBits = 16;
        SetFormat();
        const int mixed = TGdiMixedSound::Open(*this, FMixed);
        if (mixed > 0) {
            FStreamFmt = AV_SAMPLE_FMT_FLT;
            FStreamCodec = AV_CODEC_ID_PCM_F32LE;
            FOnCaptureClock = true;
        }
        if (mixed != 0)
            return mixed > 0;
    }
    return OpenSingle();
}

bool TGdiSound::OpenSingle() {
    IWaveInSystem& system = WaveInSystem();
    // Counting, checking and opening share one server connection and one time-out.
    TWaveInSession session(system);
    if (system.num_devs() == 0) {
        av_log(FS, AV_LOG_ERROR, "No wave audio recording devices found.\n");
        if (TWaveResult r = system.devs_error())
            av_log(FS, AV_LOG_ERROR, "Could not list the sound sources: %s\n",
                   ErrorText(r).c_str());
        return false;
    }
    SetFormat();
    const TWaveFormat& f = FFormat;

    const int length = FSettings.wave_bufsize - FSettings.wave_bufsize % f.block_align;
    for (int i = 0; i < kBuffers; ++i) {
        bool made = length > 0;
        if (made) {
            try {
                FBuf[size_t(i)].assign(size_t(length), 0);
            } catch (const std::bad_alloc&) {
                made = false;
            }
        }
        if (!made) {
            av_log(FS, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
            return false;
        }
        FHdr[size_t(i)] = TWaveHdr{};
        FHdr[size_t(i)].data = FBuf[size_t(i)].data();
        FHdr[size_t(i)].buffer_length = std::uint32_t(length);
    }
    if (TWaveResult r = system.query(FDeviceNumber, f)) {
        LogWaveError(r);
        return false;
    }
    if (TWaveResult r = system.open(&FDevice, FDeviceNumber, f, &TGdiSound::Callback, this)) {
        LogWaveError(r);
        return false;
    }
    FHandle = FDevice.get();
    for (TWaveHdr& hdr : FHdr)
        if (TWaveResult r = FDevice->prepare_header(&hdr)) {
            LogWaveError(r);
            return false;
        }
    FNext = 0;
    for (int i = 0; i < kBuffers; ++i)
        if (!QueueBuffer())
            return false;
    if (TWaveResult r = FDevice->start()) {
        LogWaveError(r);
        return false;
    }
    return true;
}

bool TGdiSound::QueueBuffer() {
    if (!FHandle) {
        av_log(FS, AV_LOG_DEBUG, "WaveHandle is invalid.\n");
        return false;
    }
    if (TWaveResult r = FHandle->add_buffer(&FHdr[size_t(FNext)])) {
        LogWaveError(r);
        FQueue.Stop(AVERROR(EIO));
        return false;
    }
    FNext = (FNext + 1) % kBuffers;
    return true;
}

void TGdiSound::Callback(IWaveIn*, unsigned msg, void* instance, TWaveHdr* hdr) {
    static_cast<TGdiSound*>(instance)->OnMessage(msg, hdr);
}

void TGdiSound::OnMessage(unsigned msg, TWaveHdr* hdr) {
    if (FQueue.Stopped())
        return;
    if (msg == WIM_OPEN) {
        av_log(FS, AV_LOG_INFO, "waveIn device opened.\n");
        return;
    }
    if (msg == WIM_CLOSE) {
        // The device went away while recording (the sound server ended): the reader gets EOF.
        FHandle = nullptr;
        av_log(FS, AV_LOG_INFO, "waveIn device closed.\n");
        FQueue.Stop(0);
        return;
    }
    if (msg != WIM_DATA || !hdr)
        return;
    std::int64_t duration = 0;
    const std::int64_t stamp = Stamp(hdr, &duration);
    const std::int64_t bytes = hdr->bytes_recorded;
    if (bytes == 0) {
        QueueBuffer();
        return;
    }
    if (!Deliver(stamp, duration, hdr->data, int(bytes)))
        return;
    QueueBuffer();
}

std::int64_t TGdiSound::Stamp(const TWaveHdr* hdr, std::int64_t* duration) const {
    // The packet is stamped with the time of its first sample: when the buffer was complete,
    // less what it holds, less how long the server held the last sample before handing it on.
    const std::int64_t done = hdr->done_time_us ? hdr->done_time_us : FTimeline.Clock().now();
    const std::int64_t bytes = hdr->bytes_recorded;
    const std::int64_t rate = FFormat.avg_bytes_per_sec ? FFormat.avg_bytes_per_sec : 1;
    *duration = bytes * 1000000 / rate;
    return done - *duration - hdr->latency_us;
}

bool TGdiSound::Deliver(std::int64_t stamp, std::int64_t duration, const std::uint8_t* samples,
                        int bytes) {
    if (!FTimeline.Started()) {
        av_log(FS, AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", bytes);
        return true;
    }
    // Sound of a pause is left out, also what was still on its way when the pause ended.
    if (FTimeline.TrackPause() || stamp < FTimeline.PauseEnded())
        return true;
    std::int64_t start = FTimeline.StartTime();
    if (start == 0) {
        if (FWithScreen) {
            // Sound waits for the first frame, which fixes the common time line.
            return true;
        }
        start = FTimeline.FixStart(stamp);
        stamp = start;
    }
    // A frame grabbed at time t shows what the screen did during the frame interval before t,
    // and plays from t on: on average half an interval after the moment it shows. The sound is
    // laid on the time line that same half interval later, so that a change on screen and the
    // sound made with it meet within half a frame either way instead of the picture always
    // trailing by up to a whole frame.
    const std::int64_t origin = FWithScreen ? start - FSettings.HalfFrameUs() : start;
    // Sound recorded wholly before what the first frame shows belongs to no part of it.
    if (FWithScreen && stamp + duration <= origin)
        return true;
    const std::int64_t pts = stamp - origin;

    const int e = FQueue.Push(FStreamIndex, pts, bytes, false, [&](std::uint8_t* data) {
        std::memcpy(data, samples, size_t(bytes));
        return 0;
    });
    if (e < 0) {
        av_log(FS, AV_LOG_ERROR, "av_new_packet() error\n");
        FQueue.Stop(AVERROR(ENOMEM));
        return false;
    }
    return true;
}

int TGdiSound::AddStream() {
    AVStream* st = avformat_new_stream(FS, nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    st->id = 1;
    FStreamIndex = st->index;
    const int bits = av_get_bytes_per_sample(FStreamFmt) * 8;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = FStreamCodec;
    av_channel_layout_default(&par->ch_layout, FSettings.channels);
    par->sample_rate = FSettings.sample_rate;
    par->block_align = bits * FSettings.channels / 8;
    par->format = FStreamFmt;
    par->bits_per_coded_sample = bits;
    par->bit_rate = std::int64_t(FSettings.sample_rate) * FSettings.channels * bits;
    FS->bit_rate += par->bit_rate;
    FS->flags |= AVFMT_FLAG_NOPARSE;
    FS->probesize = 0;
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;
    if (FOnCaptureClock && av_dict_set(&st->metadata, kAppStreamOnCaptureClock, "1", 0) < 0)
        return AVERROR(ENOMEM);
    av_log(FS, AV_LOG_INFO, "ready for wave recording...\n");
    return 0;
}
