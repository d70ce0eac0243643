#include "OutputFile.h"

#include "SourceInfo.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kvc::exp {

TVideoSettings SameSizeAndRate(int width, int height, double fps, AVRational timeBase) {
    if (fps <= 0)
        fps = 25;
    TVideoSettings v;
    v.width = width;
    v.height = height;
    v.timeBase = timeBase;
    v.frameRate = av_d2q(fps, 100000);
    v.gop = static_cast<int>(std::lround(fps * 10));
    return v;
}

TOutputFile::~TOutputFile() {
    av_dict_free(&m_muxerOptions);
}

bool TOutputFile::Open(const std::string& muxer, const std::string& path, std::string& error) {
    AVFormatContext* raw = nullptr;
    const int r = avformat_alloc_output_context2(&raw, nullptr, muxer.c_str(), path.c_str());
    if (r < 0 || !raw) {
        error = "Files of the kind \"" + muxer + "\" cannot be written (" + ffh::ErrText(r) + ").";
        return false;
    }
    m_out.reset(raw);
    m_pkt.reset(av_packet_alloc());
    if (!m_pkt) {
        error = "Out of memory.";
        return false;
    }
    return true;
}

namespace {

const AVCodec* FindEncoder(const std::string& name, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
        error = "The encoder \"" + name + "\" is not available.";
    return codec;
}

} // namespace

bool TOutputFile::AddVideo(const TVideoSettings& s, std::string& error) {
    const AVCodec* codec = FindEncoder(s.encoder, error);
    if (!codec)
        return false;
    m_video.reset(avcodec_alloc_context3(codec));
    m_videoStream = avformat_new_stream(m_out.get(), nullptr);
    if (!m_video || !m_videoStream) {
        error = "Out of memory.";
        return false;
    }
    AVCodecContext* c = m_video.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = s.pixFmt;
    c->time_base = s.timeBase;
    c->framerate = s.frameRate;
    c->sample_aspect_ratio = AVRational{1, 1};
    if (s.bitRate > 0)
        c->bit_rate = s.bitRate;
    if (s.maxRate > 0)
        c->rc_max_rate = s.maxRate;
    if (s.bufSize > 0)
        c->rc_buffer_size = static_cast<int>(s.bufSize);
    if (s.gop > 0)
        c->gop_size = s.gop;
    c->thread_count = s.threads;
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    for (const auto& [key, value] : s.options)
        av_dict_set(&opts, key.c_str(), value.c_str(), 0);
    int r = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (r >= 0)
        r = avcodec_parameters_from_context(m_videoStream->codecpar, c);
    if (r < 0) {
        error = "The encoder \"" + s.encoder + "\" cannot be opened (" + ffh::ErrText(r) + ").";
        return false;
    }
    m_videoStream->time_base = c->time_base;
    m_videoStream->avg_frame_rate = s.frameRate;
    m_scaled.reset(av_frame_alloc());
    if (!m_scaled) {
        error = "Out of memory.";
        return false;
    }
    return true;
}

bool TOutputFile::AddAudio(const TAudioSettings& s, std::string& error) {
    const AVCodec* codec = FindEncoder(s.encoder, error);
    if (!codec)
        return false;
    m_audio.reset(avcodec_alloc_context3(codec));
    m_audioStream = avformat_new_stream(m_out.get(), nullptr);
    if (!m_audio || !m_audioStream) {
        error = "Out of memory.";
        return false;
    }
    AVCodecContext* c = m_audio.get();
    c->sample_rate = s.sampleRate;
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->sample_fmt = s.sampleFmt;
    c->bit_rate = s.bitRate;
    c->time_base = AVRational{1, s.sampleRate};
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r >= 0)
        r = avcodec_parameters_from_context(m_audioStream->codecpar, c);
    if (r < 0) {
        error = "The encoder \"" + s.encoder + "\" cannot be opened (" + ffh::ErrText(r) + ").";
        return false;
    }
    m_audioStream->time_base = c->time_base;
    m_fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 4096));
    if (!m_fifo) {
        error = "Out of memory.";
        return false;
    }
    return true;
}

void TOutputFile::SetMuxerOption(const std::string& key, const std::string& value) {
    av_dict_set(&m_muxerOptions, key.c_str(), value.c_str(), 0);
}

bool TOutputFile::Begin(std::string& error) {
    int r = 0;
    if (!(m_out->oformat->flags & AVFMT_NOFILE))
        r = avio_open(&m_out->pb, m_out->url, AVIO_FLAG_WRITE);
    if (r >= 0)
        r = avformat_write_header(m_out.get(), &m_muxerOptions);
    if (r < 0) {
        error = "The file cannot be written (" + ffh::ErrText(r) + ").";
        return false;
    }
    m_begun = true;
    return true;
}

int TOutputFile::Encode(AVCodecContext* enc, AVStream* stream, const AVFrame* frame) {
    int r = avcodec_send_frame(enc, frame);
    if (r < 0 && r != AVERROR_EOF)
        return r;
    for (;;) {
        r = avcodec_receive_packet(enc, m_pkt.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        m_pkt->stream_index = stream->index;
        av_packet_rescale_ts(m_pkt.get(), enc->time_base, stream->time_base);
        r = av_interleaved_write_frame(m_out.get(), m_pkt.get());
        if (r < 0)
            return r;
    }
}

int TOutputFile::WriteVideo(const AVFrame* frame) {
    AVCodecContext* c = m_video.get();
    if (frame->width == c->width && frame->height == c->height && frame->format == c->pix_fmt)
        return Encode(c, m_videoStream, frame);
    m_sws.reset(sws_getCachedContext(m_sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), c->width, c->height,
                                     c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_sws)
        return AVERROR(EINVAL);
    av_frame_unref(m_scaled.get());
    m_scaled->width = c->width;
    m_scaled->height = c->height;
    m_scaled->format = c->pix_fmt;
    int r = av_frame_get_buffer(m_scaled.get(), 0);
    if (r < 0)
        return r;
    sws_scale(m_sws.get(), frame->data, frame->linesize, 0, frame->height, m_scaled->data,
              m_scaled->linesize);
    m_scaled->pts = frame->pts;
    return Encode(c, m_videoStream, m_scaled.get());
}

int TOutputFile::WriteAudio(const AVFrame* frame) {
    AVCodecContext* c = m_audio.get();
    if (!c)
        return 0;
    if (!m_swr || frame->sample_rate != m_swrInRate || frame->format != m_swrInFormat ||
        frame->ch_layout.nb_channels != m_swrInChannels) {
        SwrContext* raw = nullptr;
        // FFmpeg 5 takes the layouts without const.
        AVChannelLayout inLayout = frame->ch_layout;
        int r = swr_alloc_set_opts2(&raw, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                    0, nullptr);
        m_swr.reset(raw);
        if (r >= 0)
            r = swr_init(m_swr.get());
        if (r < 0)
            return r;
        m_swrInRate = frame->sample_rate;
        m_swrInFormat = frame->format;
        m_swrInChannels = frame->ch_layout.nb_channels;
    }
    if (m_nextSample == AV_NOPTS_VALUE)
        m_nextSample = av_rescale(frame->pts, c->sample_rate, frame->sample_rate);
    const int room = swr_get_out_samples(m_swr.get(), frame->nb_samples);
    if (room < 0)
        return room;
    uint8_t** data = nullptr;
    int r = av_samples_alloc_array_and_samples(&data, nullptr, c->ch_layout.nb_channels, room + 1,
                                               c->sample_fmt, 0);
    if (r < 0)
        return r;
    const int got =
        swr_convert(m_swr.get(), data, room + 1, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (got > 0)
        r = av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(data), got);
    av_freep(&data[0]);
    av_freep(&data);
    if (got < 0)
        return got;
    if (r < 0)
        return r;
    return DrainFifo(false);
}

int TOutputFile::DrainFifo(bool all) {
    AVCodecContext* c = m_audio.get();
    const int size = c->frame_size > 0 ? c->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo.get()) >= size ||
           (all && av_audio_fifo_size(m_fifo.get()) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(m_fifo.get()));
        TFramePtr f(av_frame_alloc());
        if (!f)
            return AVERROR(ENOMEM);
        f->nb_samples = n;
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        int r = av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (r >= 0)
            r = av_frame_get_buffer(f.get(), 0);
        if (r < 0)
            return r;
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(f->data), n) < n)
            return AVERROR_BUG;
        f->pts = m_nextSample;
        m_nextSample += n;
        r = Encode(c, m_audioStream, f.get());
        if (r < 0)
            return r;
    }
    return 0;
}

int TOutputFile::Finish() {
    int r = 0;
    if (m_video)
        r = Encode(m_video.get(), m_videoStream, nullptr);
    if (r >= 0 && m_audio && m_fifo) {
        r = DrainFifo(true);
        if (r >= 0)
            r = Encode(m_audio.get(), m_audioStream, nullptr);
    }
    if (r >= 0)
        r = av_write_trailer(m_out.get());
    if (r >= 0 && m_out->pb) {
        avio_flush(m_out->pb);
        r = m_out->pb->error;
    }
    m_begun = false;
    const int closed = m_out->pb ? avio_closep(&m_out->pb) : 0;
    return r < 0 ? r : closed;
}

void TOutputFile::Close() {
    // The trailer also frees what a muxer holds back (the GIF muxer keeps its last picture until
    // then); the file is thrown away, so its result does not matter.
    if (m_begun)
        av_write_trailer(m_out.get());
    m_begun = false;
    if (m_out && m_out->pb)
        avio_closep(&m_out->pb);
}

int64_t TOutputFile::BytesWritten() const {
    return m_out && m_out->pb ? avio_tell(m_out->pb) : 0;
}

} // namespace kvc::exp
