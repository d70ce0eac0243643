#include "AudioEncoder.h"

#include <algorithm>
#include <vector>

#include "Muxer.h"

extern "C" {
#include <libavutil/opt.h>
}

bool TAudioEncoder::Open(const TOutputSettings& settings, const TSource& src, TMuxer& muxer,
                         std::string& err) {
    const AVCodec* codec = Choose(settings.audioCodec, AVMEDIA_TYPE_AUDIO, settings, muxer, err);
    if (!codec)
        return false;
    AVCodecContext* enc = FCtx.get();
    enc->sample_rate = settings.sampleRate > 0 ? settings.sampleRate : src.rate;
    if (const int* rates = SupportedRates(codec)) {
        bool has = false;
        for (const int* r = rates; *r; ++r)
            has |= *r == enc->sample_rate;
        if (!has) {
            err = std::string("The encoder \"") + codec->name + "\" does not support " +
                  std::to_string(enc->sample_rate) + " Hz";
            return false;
        }
    }
    av_channel_layout_default(&enc->ch_layout,
                              settings.channels > 0 ? settings.channels : src.channels);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (const AVSampleFormat* fmts = SupportedSampleFmts(codec)) {
        bool has = false;
        for (const AVSampleFormat* f = fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            has |= *f == AV_SAMPLE_FMT_FLTP;
        if (!has)
            enc->sample_fmt = fmts[0];
    }
    enc->bit_rate = settings.audioBitrate > 0 ? settings.audioBitrate : 128000;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (!OpenWithStream(codec, muxer, err))
        return false;

    // The sound card's clock drifts against the wall clock that stamps the packets: the
    // resampler stretches or squeezes the sound by up to 1 % to follow the timestamps, and
    // bridges a jump of more than 0.1 s (a pause, a gap) with silence or by dropping.
    AVChannelLayout inLayout;
    if (src.layout)
        av_channel_layout_copy(&inLayout, src.layout);
    else
        av_channel_layout_default(&inLayout, src.channels);
    FInRate = src.rate;
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                  &inLayout, src.format, src.rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    FSwr.reset(swr);
    if (ret >= 0 && src.onCaptureClock) {
        // Sound on the capture clock already: its stamps only jump where a pause left sound
        // out, and a jump of more than a millisecond is bridged with silence or by dropping.
        av_opt_set_double(swr, "min_comp", 0.001, 0);
        av_opt_set_double(swr, "min_hard_comp", 0.001, 0);
        av_opt_set_double(swr, "max_soft_comp", 0.0, 0);
        ret = swr_init(swr);
    } else if (ret >= 0) {
        av_opt_set_double(swr, "min_comp", 0.001, 0);
        av_opt_set_double(swr, "min_hard_comp", 0.1, 0);
        av_opt_set_double(swr, "comp_duration", 1.0, 0);
        av_opt_set_double(swr, "max_soft_comp", 0.01, 0);
        ret = swr_init(swr);
    }
    if (ret < 0) {
        err = "Cannot set up the sound conversion: " + ffh::ErrText(ret);
        return false;
    }
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    FFifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, frameSize * 8));
    FFrame.reset(av_frame_alloc());
    if (!FFifo || !FFrame) {
        err = "Out of memory";
        return false;
    }
    return true;
}

int64_t TAudioEncoder::TakenEndUs() const {
    return av_rescale(FNext + av_audio_fifo_size(FFifo.get()), 1000000, FCtx->sample_rate);
}

bool TAudioEncoder::EncodeFifo(bool flush, std::string& err) {
    AVAudioFifo* fifo = FFifo.get();
    const int frameSize = FCtx->frame_size > 0 ? FCtx->frame_size : 1024;
    // Sound from before the output's start (the buffer that was being filled when the first
    // frame was grabbed) is cut off, so both streams begin together.
    if (FNext < 0) {
        const int drop = static_cast<int>(std::min<int64_t>(-FNext, av_audio_fifo_size(fifo)));
        av_audio_fifo_drain(fifo, drop);
        FNext += drop;
    }
    while (FNext < FEnd &&
           (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0))) {
        const int n = static_cast<int>(
            std::min<int64_t>(std::min(frameSize, av_audio_fifo_size(fifo)), FEnd - FNext));
        AVFrame* frame = FFrame.get();
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = FCtx->sample_fmt;
        frame->sample_rate = FCtx->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &FCtx->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0) {
            err = "Out of memory";
            return false;
        }
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) {
            err = "Out of memory";
            return false;
        }
        frame->pts = FNext;
        FNext += n;
        if (!Send(frame, err))
            return false;
    }
    return true;
}

bool TAudioEncoder::Resample(const uint8_t* const* data, int samples, std::string& err) {
    const int channels = FCtx->ch_layout.nb_channels;
    const int room = swr_get_out_samples(FSwr.get(), data ? samples : 0) + 64;
    std::vector<uint8_t*> planes(channels, nullptr);
    int lineSize = 0;
    if (room <= 0 ||
        av_samples_alloc(planes.data(), &lineSize, channels, room, FCtx->sample_fmt, 0) < 0) {
        err = "Out of memory";
        return false;
    }
    const int got = swr_convert(FSwr.get(), planes.data(), room, const_cast<const uint8_t**>(data),
                                data ? samples : 0);
    const bool stored =
        got <= 0 ||
        av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(planes.data()), got) >= got;
    av_freep(&planes[0]);
    if (!stored) {
        err = "Out of memory";
        return false;
    }
    if (got < 0) {
        err = "Sound conversion failed: " + ffh::ErrText(got);
        return false;
    }
    return true;
}

bool TAudioEncoder::Convert(const uint8_t* const* data, int samples, int64_t startUs,
                            std::string& err) {
    const int64_t unitsPerSecond = static_cast<int64_t>(FInRate) * FCtx->sample_rate;
    const int64_t outPts = swr_next_pts(FSwr.get(), av_rescale(startUs, unitsPerSecond, 1000000));
    if (!FStarted) {
        FStarted = true;
        FNext = av_rescale(outPts, 1, FInRate);
        // Sound that begins after the picture (a sound server slow to deliver its first
        // fragment) is preceded by silence: a sound track with a hole at its start is played
        // from its first sample on by most players, early by the length of the hole.
        if (FNext > 0 && !PadSilence(err))
            return false;
    }
    return Resample(data, samples, err) && EncodeFifo(false, err);
}

bool TAudioEncoder::PadSilence(std::string& err) {
    const int frameSize = FCtx->frame_size > 0 ? FCtx->frame_size : 1024;
    int64_t missing = FNext;
    FNext = 0;
    ffh::FramePtr silence(av_frame_alloc());
    if (!silence) {
        err = "Out of memory";
        return false;
    }
    silence->nb_samples = frameSize;
    silence->format = FCtx->sample_fmt;
    if (av_channel_layout_copy(&silence->ch_layout, &FCtx->ch_layout) < 0 ||
        av_frame_get_buffer(silence.get(), 0) < 0 ||
        av_samples_set_silence(silence->extended_data, 0, frameSize, FCtx->ch_layout.nb_channels,
                               FCtx->sample_fmt) < 0) {
        err = "Out of memory";
        return false;
    }
    while (missing > 0) {
        const int n = static_cast<int>(std::min<int64_t>(missing, frameSize));
        if (av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(silence->extended_data), n) <
            n) {
            err = "Out of memory";
            return false;
        }
        missing -= n;
        if (!EncodeFifo(false, err))
            return false;
    }
    return true;
}

void TAudioEncoder::SetEndUs(int64_t endUs) {
    FEnd = av_rescale(endUs, FCtx->sample_rate, 1000000);
}

bool TAudioEncoder::Finish(std::string& err) {
    if (FStarted && !(Resample(nullptr, 0, err) && EncodeFifo(true, err)))
        return false;
    return Send(nullptr, err);
}
