// The audio side: the wave-in device with its four rotating buffers, the callback that turns
// filled buffers into packets, and the audio stream.
#include <cstring>

#include "GDICapture.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

std::string gdi_wave_error_text(TWaveResult code) {
    return WaveInErrorText(code).substr(0, 255);
}

std::int64_t gdi_half_frame_us(const Tgdi_capture* ctx) {
    const AVRational rate = ctx->requested_framerate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return std::int64_t(rate.den) * 500000 / rate.num;
}

void gdi_log_wave_error(Tgdi_capture* ctx, TWaveResult code) {
    av_log(ctx->s, AV_LOG_ERROR, "%s\n", gdi_wave_error_text(code).c_str());
}

void gdi_set_wave_format(Tgdi_capture* ctx) {
    TWaveFormat& f = ctx->WaveFormat;
    f.format_tag = WAVE_FORMAT_PCM;
    f.channels = std::uint16_t(ctx->channels);
    f.samples_per_sec = std::uint32_t(ctx->sample_rate);
    f.bits_per_sample = std::uint16_t(ctx->sample_format);
    f.block_align = std::uint16_t(ctx->sample_format * ctx->channels / 8);
    if (f.block_align == 0)
        f.block_align = 1;
    f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
}

bool gdi_open_wave(Tgdi_capture* ctx) {
    if (ctx->desktop_sound == GDI_DESKTOP_SOUND_ONLY) {
        ctx->device = WAVE_DESKTOP_MONITOR;
    } else if (ctx->desktop_sound == GDI_DESKTOP_SOUND_MIX) {
        const int mixed = gdi_open_mixed_wave(ctx);
        if (mixed != 0)
            return mixed > 0;
    }
    IWaveInSystem& system = WaveInSystem();
    // Counting, checking and opening share one server connection and one time-out.
    TWaveInSession session(system);
    if (system.num_devs() == 0) {
        av_log(ctx->s, AV_LOG_ERROR, "No wave audio recording devices found.\n");
        if (TWaveResult r = system.devs_error())
            av_log(ctx->s, AV_LOG_ERROR, "Could not list the sound sources: %s\n",
                   gdi_wave_error_text(r).c_str());
        return false;
    }
    gdi_set_wave_format(ctx);
    const TWaveFormat& f = ctx->WaveFormat;

    const int length = ctx->wave_bufsize - ctx->wave_bufsize % f.block_align;
    for (int i = 0; i < 4; ++i) {
        ctx->WaveHdr[i] = &ctx->_WaveHdr[i];
        ctx->_WaveHdr[i] = TWaveHdr{};
    }
    for (int i = 0; i < 4; ++i) {
        ctx->WaveBuf[i] =
            length > 0 ? static_cast<std::uint8_t*>(av_mallocz(size_t(length))) : nullptr;
        if (!ctx->WaveBuf[i]) {
            av_log(ctx->s, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
            return false;
        }
        ctx->_WaveHdr[i].data = ctx->WaveBuf[i];
        ctx->_WaveHdr[i].buffer_length = std::uint32_t(length);
    }
    if (TWaveResult r = system.query(ctx->device, f)) {
        gdi_log_wave_error(ctx, r);
        return false;
    }
    std::unique_ptr<IWaveIn> device;
    if (TWaveResult r = system.open(&device, ctx->device, f, gdi_wave_callback, ctx)) {
        gdi_log_wave_error(ctx, r);
        return false;
    }
    ctx->WaveDevice = device.release();
    ctx->WaveHandle = ctx->WaveDevice;
    for (TWaveHdr* hdr : ctx->WaveHdr)
        if (TWaveResult r = ctx->WaveDevice->prepare_header(hdr)) {
            gdi_log_wave_error(ctx, r);
            return false;
        }
    ctx->WaveBufIdx = 0;
    for (int i = 0; i < 4; ++i)
        if (!gdi_queue_wave_buffer(ctx))
            return false;
    if (TWaveResult r = ctx->WaveDevice->start()) {
        gdi_log_wave_error(ctx, r);
        return false;
    }
    return true;
}

bool gdi_queue_wave_buffer(Tgdi_capture* ctx) {
    if (!ctx->WaveHandle) {
        av_log(ctx->s, AV_LOG_DEBUG, "WaveHandle is invalid.\n");
        return false;
    }
    if (TWaveResult r = ctx->WaveHandle->add_buffer(ctx->WaveHdr[ctx->WaveBufIdx])) {
        gdi_log_wave_error(ctx, r);
        gdi_stop(ctx, AVERROR(EIO));
        return false;
    }
    ctx->WaveBufIdx = (ctx->WaveBufIdx + 1) % 4;
    return true;
}

void gdi_wave_callback(IWaveIn*, unsigned msg, void* instance, TWaveHdr* hdr) {
    auto* ctx = static_cast<Tgdi_capture*>(instance);
    if (gdi_load(ctx->Stoped))
        return;
    AVFormatContext* s = ctx->s;
    if (msg == WIM_OPEN) {
        av_log(s, AV_LOG_INFO, "waveIn device opened.\n");
        return;
    }
    if (msg == WIM_CLOSE) {
        // The device went away while recording (the sound server ended): the reader gets EOF.
        ctx->WaveHandle = nullptr;
        av_log(s, AV_LOG_INFO, "waveIn device closed.\n");
        gdi_stop(ctx, 0);
        return;
    }
    if (msg != WIM_DATA || !hdr)
        return;
    std::int64_t duration = 0;
    const std::int64_t stamp = gdi_wave_stamp(ctx, hdr, &duration);
    const std::int64_t bytes = hdr->bytes_recorded;
    if (bytes == 0) {
        gdi_queue_wave_buffer(ctx);
        return;
    }
    if (!gdi_deliver_sound(ctx, stamp, duration, hdr->data, int(bytes)))
        return;
    gdi_queue_wave_buffer(ctx);
}

std::int64_t gdi_wave_stamp(Tgdi_capture* ctx, const TWaveHdr* hdr, std::int64_t* duration) {
    // The packet is stamped with the time of its first sample: when the buffer was complete,
    // less what it holds, less how long the server held the last sample before handing it on.
    const std::int64_t done = hdr->done_time_us ? hdr->done_time_us : ctx->clock->now();
    const std::int64_t bytes = hdr->bytes_recorded;
    const std::int64_t rate =
        ctx->WaveFormat.avg_bytes_per_sec ? ctx->WaveFormat.avg_bytes_per_sec : 1;
    *duration = bytes * 1000000 / rate;
    return done - *duration - hdr->latency_us;
}

bool gdi_deliver_sound(Tgdi_capture* ctx, std::int64_t stamp, std::int64_t duration,
                       const std::uint8_t* samples, int bytes) {
    AVFormatContext* s = ctx->s;
    if (!gdi_load(ctx->Started)) {
        av_log(s, AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", bytes);
        return true;
    }
    // Sound of a pause is left out, also what was still on its way when the pause ended.
    if (gdi_track_pause(ctx) || stamp < gdi_load(ctx->pause_ended))
        return true;
    std::int64_t start = gdi_load(ctx->time_start);
    if (start == 0) {
        if (ctx->screen) {
            // Sound waits for the first frame, which fixes the common time line.
            return true;
        }
        start = stamp != 0 ? stamp : 1;
        gdi_store(ctx->time_start, start);
        stamp = start;
    }
    // A frame grabbed at time t shows what the screen did during the frame interval before t,
    // and plays from t on: on average half an interval after the moment it shows. The sound is
    // laid on the time line that same half interval later, so that a change on screen and the
    // sound made with it meet within half a frame either way instead of the picture always
    // trailing by up to a whole frame.
    const std::int64_t origin = ctx->screen ? start - gdi_half_frame_us(ctx) : start;
    // Sound recorded wholly before what the first frame shows belongs to no part of it.
    if (ctx->screen && stamp + duration <= origin)
        return true;
    const std::int64_t pts = stamp - origin;

    const int e = ctx->queue->Push(ctx->wave_st_idx, pts, bytes, false, [&](std::uint8_t* data) {
        std::memcpy(data, samples, size_t(bytes));
        return 0;
    });
    if (e < 0) {
        av_log(s, AV_LOG_ERROR, "av_new_packet() error\n");
        gdi_stop(ctx, AVERROR(ENOMEM));
        return false;
    }
    return true;
}

int gdi_add_audio_stream(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    st->id = 1;
    ctx->wave_st_idx = st->index;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = ctx->wave_codec_id;
    av_channel_layout_default(&par->ch_layout, ctx->channels);
    par->sample_rate = ctx->sample_rate;
    par->block_align = ctx->WaveFormat.block_align;
    par->format = ctx->sample_fmt;
    par->bits_per_coded_sample = ctx->sample_format;
    par->bit_rate = std::int64_t(ctx->sample_rate) * ctx->channels * ctx->sample_format;
    s->bit_rate += par->bit_rate;
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;
    av_log(s, AV_LOG_INFO, "ready for wave recording...\n");
    return 0;
}
