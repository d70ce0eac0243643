#include "FrameReader.h"

#include <algorithm>
#include <cmath>

namespace kvc::exp {

bool TFrameReader::Open(const TSourceInfo& info, std::string& error) {
    m_info = &info;
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, info.path.c_str(), nullptr, nullptr);
    if (r >= 0) {
        m_in.reset(raw);
        r = avformat_find_stream_info(m_in.get(), nullptr);
    }
    if (r >= 0)
        r = m_stream = av_find_best_stream(m_in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        r >= 0 ? avcodec_find_decoder(m_in->streams[m_stream]->codecpar->codec_id) : nullptr;
    if (r >= 0 && !codec)
        r = AVERROR_DECODER_NOT_FOUND;
    if (r >= 0) {
        m_dec.reset(avcodec_alloc_context3(codec));
        m_pkt.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!m_dec || !m_pkt || !m_frame)
            r = AVERROR(ENOMEM);
    }
    if (r >= 0)
        r = avcodec_parameters_to_context(m_dec.get(), m_in->streams[m_stream]->codecpar);
    if (r >= 0) {
        m_dec->pkt_timebase = m_in->streams[m_stream]->time_base;
        m_dec->thread_count = 1; // a picture at a time; no frames held back by threads
        r = avcodec_open2(m_dec.get(), codec, nullptr);
    }
    if (r < 0) {
        error = "The recording's picture cannot be read (" + ffh::ErrText(r) + ").";
        return false;
    }
    for (unsigned i = 0; i < m_in->nb_streams; ++i)
        if (static_cast<int>(i) != m_stream)
            m_in->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool TFrameReader::Seek(int64_t pts) {
    m_last = -1;
    m_eof = false;
    avcodec_flush_buffers(m_dec.get());
    return av_seek_frame(m_in.get(), m_stream, pts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool TFrameReader::Read(int index, int maxWidth, int maxHeight, TPicture& picture,
                        const std::atomic<bool>* stop) {
    if (!m_dec || index < 0 || index >= m_info->FrameCount())
        return false;
    const int64_t target = m_info->framePts[static_cast<size_t>(index)];
    // Going on decoding is cheaper than a seek for a step of up to a few seconds.
    const int ahead = std::max(30, static_cast<int>(m_info->fps * 3));
    if (!(m_last >= 0 && index > m_last && index - m_last <= ahead) && !Seek(target))
        return false;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            m_last = -1; // the decoder stands somewhere between
            return false;
        }
        int r = avcodec_receive_frame(m_dec.get(), m_frame.get());
        if (r >= 0) {
            const int64_t ts = m_frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE && ts >= target) {
                m_last = index;
                const bool ok = Convert(m_frame.get(), maxWidth, maxHeight, picture);
                av_frame_unref(m_frame.get());
                return ok;
            }
            av_frame_unref(m_frame.get());
            continue;
        }
        if (r != AVERROR(EAGAIN))
            return false; // the end of the file, or a failure
        if (m_eof)
            return false;
        r = av_read_frame(m_in.get(), m_pkt.get());
        if (r < 0) {
            m_eof = true;
            avcodec_send_packet(m_dec.get(), nullptr);
            continue;
        }
        if (m_pkt->stream_index == m_stream)
            avcodec_send_packet(m_dec.get(), m_pkt.get());
        av_packet_unref(m_pkt.get());
    }
}

bool TFrameReader::Convert(const AVFrame* frame, int maxWidth, int maxHeight, TPicture& picture) {
    const double scale = std::min({1.0, static_cast<double>(maxWidth) / frame->width,
                                   static_cast<double>(maxHeight) / frame->height});
    const int w = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
    m_sws.reset(sws_getCachedContext(m_sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_sws)
        return false;
    picture.width = w;
    picture.height = h;
    picture.bgra.assign(static_cast<size_t>(w) * h * 4, 0);
    uint8_t* dst[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(m_sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    return true;
}

} // namespace kvc::exp
