#include "StreamDecoder.h"

bool TStreamDecoder::Open(const AVStream* st, int index, std::string& err) {
    const AVCodecParameters* par = st->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        err = "No decoder for stream #0:" + std::to_string(index) + " (" +
              avcodec_get_name(par->codec_id) + ")";
        return false;
    }
    FCtx.reset(avcodec_alloc_context3(codec));
    FFrame.reset(av_frame_alloc());
    if (!FCtx || !FFrame || avcodec_parameters_to_context(FCtx.get(), par) < 0) {
        err = "Out of memory";
        return false;
    }
    FCtx->pkt_timebase = ffh::StreamTimeBase(st);
    // One thread: the decoder serves file inputs, where speed matters little, and libavcodec's
    // own threads hand buffers over through atomics that our thread checks cannot follow.
    FCtx->thread_count = 1;
    const int r = avcodec_open2(FCtx.get(), codec, nullptr);
    if (r < 0) {
        err = std::string("Cannot open the decoder ") + codec->name + ": " + ffh::ErrText(r);
        return false;
    }
    return true;
}

bool TStreamDecoder::ReceiveAll(const TFrameSink& sink, bool& gotAny, std::string& err) {
    for (;;) {
        const int ret = avcodec_receive_frame(FCtx.get(), FFrame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            av_log(ffh::LogCtx(), AV_LOG_WARNING, "Decoding failed (%s): %s\n", FCtx->codec->name,
                   ffh::ErrText(ret).c_str());
            return true;
        }
        gotAny = true;
        const bool ok = sink(FFrame.get(), err);
        av_frame_unref(FFrame.get());
        if (!ok)
            return false;
    }
}

bool TStreamDecoder::Decode(const AVPacket* pkt, const TFrameSink& sink, std::string& err) {
    if (!pkt && FDrained)
        return true;
    FDrained = !pkt;
    // A full decoder takes the packet once the frames it holds have been taken; when that does
    // not free it, the packet is given up rather than looping.
    for (int attempt = 0;; ++attempt) {
        const int ret = avcodec_send_packet(FCtx.get(), pkt);
        if (ret != AVERROR(EAGAIN)) {
            if (ret < 0 && ret != AVERROR_EOF)
                av_log(ffh::LogCtx(), AV_LOG_WARNING, "A %s packet could not be decoded: %s\n",
                       FCtx->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "sound",
                       ffh::ErrText(ret).c_str());
            break;
        }
        bool gotAny = false;
        if (!ReceiveAll(sink, gotAny, err))
            return false;
        if (!gotAny && attempt > 0) {
            av_log(ffh::LogCtx(), AV_LOG_WARNING, "The %s decoder takes no more packets\n",
                   FCtx->codec->name);
            break;
        }
    }
    bool gotAny = false;
    return ReceiveAll(sink, gotAny, err);
}
