#include "SpanDecoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace kvc::exp {

namespace {

TCodecPtr OpenDecoder(const AVStream* stream, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = "No decoder for " + std::string(avcodec_get_name(stream->codecpar->codec_id)) + ".";
        return nullptr;
    }
    TCodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec) {
        error = "Out of memory.";
        return nullptr;
    }
    int r = avcodec_parameters_to_context(dec.get(), stream->codecpar);
    if (r >= 0) {
        dec->pkt_timebase = stream->time_base;
        dec->thread_count = 2;
        r = avcodec_open2(dec.get(), codec, nullptr);
    }
    if (r < 0) {
        error = "The decoder for " + std::string(codec->name) + " cannot be opened (" +
                ffh::ErrText(r) + ").";
        return nullptr;
    }
    return dec;
}

} // namespace

bool TSpanDecoder::Open(const TSourceInfo& info, bool wantAudio, std::string& error) {
    m_info = &info;
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, info.path.c_str(), nullptr, nullptr);
    if (r >= 0) {
        m_in.reset(raw);
        r = avformat_find_stream_info(m_in.get(), nullptr);
    }
    if (r < 0) {
        error = "The recording cannot be read (" + ffh::ErrText(r) + ").";
        return false;
    }
    m_videoIndex = av_find_best_stream(m_in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoIndex < 0) {
        error = "The recording holds no picture.";
        return false;
    }
    m_video = OpenDecoder(m_in->streams[m_videoIndex], error);
    if (!m_video)
        return false;
    if (wantAudio && info.hasAudio) {
        m_audioIndex =
            av_find_best_stream(m_in.get(), AVMEDIA_TYPE_AUDIO, -1, m_videoIndex, nullptr, 0);
        if (m_audioIndex >= 0) {
            m_audio = OpenDecoder(m_in->streams[m_audioIndex], error);
            if (!m_audio)
                return false;
        }
    }
    for (unsigned i = 0; i < m_in->nb_streams; ++i)
        if (static_cast<int>(i) != m_videoIndex && static_cast<int>(i) != m_audioIndex)
            m_in->streams[i]->discard = AVDISCARD_ALL;
    m_frame.reset(av_frame_alloc());
    if (!m_frame) {
        error = "Out of memory.";
        return false;
    }
    return true;
}

AVRational TSpanDecoder::VideoTimeBase() const {
    return m_in->streams[m_videoIndex]->time_base;
}

int TSpanDecoder::Run(const TSpan& span, const TFrameFn& onVideo, const TFrameFn& onAudio,
                      const TProgressFn& progress, const std::atomic<bool>& cancel) {
    const TSourceInfo& info = *m_info;
    const int first = std::clamp(span.firstFrame, 0, info.FrameCount() - 1);
    const int last = std::clamp(span.lastFrame, first, info.FrameCount() - 1);
    m_startPts = info.framePts[static_cast<size_t>(first)];
    m_endPts = info.FrameEndPts(last);
    const AVRational vtb = VideoTimeBase();
    m_startS = static_cast<double>(m_startPts) * av_q2d(vtb);
    m_endS = static_cast<double>(m_endPts) * av_q2d(vtb);
    m_videoDone = false;
    m_audioDone = !m_audio;
    m_onVideo = &onVideo;
    m_onAudio = &onAudio;
    m_progress = &progress;
    if (m_audio)
        m_spanSamples = std::llround((m_endS - m_startS) * m_audio->sample_rate);

    // A second before the span: the sound decoder needs what comes before its first sample, and
    // in the file some sound of the span may lie before the picture's key frame.
    const int64_t seekTo = m_startPts - av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, vtb);
    int r = avformat_seek_file(m_in.get(), m_videoIndex, INT64_MIN, seekTo, seekTo, 0);
    if (r < 0)
        r = av_seek_frame(m_in.get(), m_videoIndex, seekTo, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
        return r;
    avcodec_flush_buffers(m_video.get());
    if (m_audio)
        avcodec_flush_buffers(m_audio.get());

    TPacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return AVERROR(ENOMEM);
    while (!(m_videoDone && m_audioDone)) {
        if (cancel.load(std::memory_order_relaxed))
            return 1;
        r = av_read_frame(m_in.get(), pkt.get());
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            return r;
        if (pkt->stream_index == m_videoIndex && !m_videoDone)
            r = Decode(m_video.get(), pkt.get(), true);
        else if (pkt->stream_index == m_audioIndex && !m_audioDone)
            r = Decode(m_audio.get(), pkt.get(), false);
        else
            r = 0;
        av_packet_unref(pkt.get());
        if (r < 0)
            return r;
    }
    if (cancel.load(std::memory_order_relaxed))
        return 1;
    // What the decoders still hold.
    if (!m_videoDone && (r = Decode(m_video.get(), nullptr, true)) < 0)
        return r;
    if (m_audio && !m_audioDone && (r = Decode(m_audio.get(), nullptr, false)) < 0)
        return r;
    return cancel.load(std::memory_order_relaxed) ? 1 : 0;
}

int TSpanDecoder::Decode(AVCodecContext* dec, const AVPacket* pkt, bool isVideo) {
    int r = avcodec_send_packet(dec, pkt);
    // Damaged data in a packet is skipped, as a player would.
    if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN))
        return r == AVERROR_INVALIDDATA ? 0 : r;
    for (;;) {
        r = avcodec_receive_frame(dec, m_frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        r = isVideo ? OnVideoFrame(m_frame.get()) : OnAudioFrame(m_frame.get());
        av_frame_unref(m_frame.get());
        if (r < 0)
            return r;
    }
}

int TSpanDecoder::OnVideoFrame(AVFrame* frame) {
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || ts < m_startPts)
        return 0;
    if (ts >= m_endPts) {
        m_videoDone = true;
        return 0;
    }
    frame->pts = ts - m_startPts;
    if (*m_progress && m_endPts > m_startPts)
        (*m_progress)(static_cast<double>(ts - m_startPts) /
                      static_cast<double>(m_endPts - m_startPts));
    return (*m_onVideo)(frame);
}

int TSpanDecoder::OnAudioFrame(AVFrame* frame) {
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || frame->nb_samples <= 0)
        return 0;
    const int rate = m_audio->sample_rate;
    const double at = static_cast<double>(ts) * av_q2d(m_in->streams[m_audioIndex]->time_base);
    // Sample position of the frame's first sample, counted from the span's start.
    const int64_t pos = std::llround((at - m_startS) * rate);
    if (pos >= m_spanSamples) {
        m_audioDone = true;
        return 0;
    }
    const int64_t skip = std::max<int64_t>(0, -pos);
    const int64_t keep = std::min<int64_t>(frame->nb_samples, m_spanSamples - pos) - skip;
    if (keep <= 0)
        return 0;
    if (skip == 0 && keep == frame->nb_samples) {
        frame->pts = pos;
        return (*m_onAudio)(frame);
    }
    TFramePtr part(av_frame_alloc());
    if (!part)
        return AVERROR(ENOMEM);
    part->format = frame->format;
    part->sample_rate = frame->sample_rate;
    part->nb_samples = static_cast<int>(keep);
    int r = av_channel_layout_copy(&part->ch_layout, &frame->ch_layout);
    if (r >= 0)
        r = av_frame_get_buffer(part.get(), 0);
    if (r < 0)
        return r;
    av_samples_copy(part->extended_data, frame->extended_data, 0, static_cast<int>(skip),
                    static_cast<int>(keep), frame->ch_layout.nb_channels,
                    static_cast<AVSampleFormat>(frame->format));
    part->pts = pos + skip;
    return (*m_onAudio)(part.get());
}

} // namespace kvc::exp
