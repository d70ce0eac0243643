#include "EncoderStage.h"

#include <algorithm>

#include "Muxer.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

const char* kindText(AVMediaType type) {
    return type == AVMEDIA_TYPE_VIDEO ? "video" : "sound";
}

#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
template <class T> const T* supported(const AVCodec* codec, AVCodecConfig what) {
    const void* out = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, what, 0, &out, nullptr) < 0)
        return nullptr;
    return static_cast<const T*>(out);
}
#endif

} // namespace

#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
const AVPixelFormat* SupportedPixFmts(const AVCodec* codec) {
    return supported<AVPixelFormat>(codec, AV_CODEC_CONFIG_PIX_FORMAT);
}
const AVSampleFormat* SupportedSampleFmts(const AVCodec* codec) {
    return supported<AVSampleFormat>(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT);
}
const int* SupportedRates(const AVCodec* codec) {
    return supported<int>(codec, AV_CODEC_CONFIG_SAMPLE_RATE);
}
#else
const AVPixelFormat* SupportedPixFmts(const AVCodec* codec) {
    return codec->pix_fmts;
}
const AVSampleFormat* SupportedSampleFmts(const AVCodec* codec) {
    return codec->sample_fmts;
}
const int* SupportedRates(const AVCodec* codec) {
    return codec->supported_samplerates;
}
#endif

const AVCodec* TEncoderStage::Choose(const std::string& name, AVMediaType type,
                                     const TOutputSettings& settings, const TMuxer& muxer,
                                     std::string& err) {
    const AVOutputFormat* ofmt = muxer.Format();
    const AVCodecID fallback = type == AVMEDIA_TYPE_VIDEO ? ofmt->video_codec : ofmt->audio_codec;
    const AVCodec* c =
        name.empty() ? avcodec_find_encoder(fallback) : avcodec_find_encoder_by_name(name.c_str());
    if (!c) {
        err = name.empty() ? std::string("No ") + kindText(type) + " encoder for the container"
                           : "Unknown encoder \"" + name + "\"";
        return nullptr;
    }
    if ((c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) &&
        settings.strict > FF_COMPLIANCE_EXPERIMENTAL) {
        err = std::string("The encoder \"") + c->name +
              "\" is experimental; add \"-strict experimental\" to use it";
        return nullptr;
    }
    if (c->type != type) {
        err =
            std::string("The encoder \"") + c->name + "\" is not a " + kindText(type) + " encoder";
        return nullptr;
    }
    if (avformat_query_codec(ofmt, c->id, settings.strict) != 1) {
        err = std::string("The encoder \"") + c->name + "\" cannot be stored in " + ofmt->name;
        return nullptr;
    }
    FCtx.reset(avcodec_alloc_context3(c));
    FPkt.reset(av_packet_alloc());
    if (!FCtx || !FPkt) {
        err = "Out of memory";
        return nullptr;
    }
    FCtx->strict_std_compliance = settings.strict;
    if (ofmt->flags & AVFMT_GLOBALHEADER)
        FCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return c;
}

bool TEncoderStage::OpenWithStream(const AVCodec* codec, TMuxer& muxer, std::string& err,
                                   AVDictionary** options) {
    const int ret = avcodec_open2(FCtx.get(), codec, options);
    if (ret < 0) {
        err = std::string("Cannot open the ") +
              (codec->type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " encoder \"" +
              codec->name + "\": " + ffh::ErrText(ret);
        return false;
    }
    if (options)
        for (const AVDictionaryEntry* e = nullptr;
             (e = av_dict_get(*options, "", e, AV_DICT_IGNORE_SUFFIX));)
            av_log(ffh::LogCtx(), AV_LOG_VERBOSE, "The encoder \"%s\" has no option \"-%s\"\n",
                   codec->name, e->key);
    FMuxer = &muxer;
    FStream = muxer.AddStream(FCtx.get(), err);
    return FStream >= 0;
}

bool TEncoderStage::ReplaceEncoder(ffh::CodecCtxPtr next, AVDictionary** options,
                                   std::string& err) {
    const int ret = avcodec_open2(next.get(), next->codec, options);
    if (ret < 0) {
        err = std::string("Cannot open the video encoder \"") + next->codec->name +
              "\" again: " + ffh::ErrText(ret);
        return false;
    }
    if (!Send(nullptr, err))
        return false;
    FCtx = std::move(next);
    return true;
}

bool TEncoderStage::Send(AVFrame* frame, std::string& err) {
    const int ret = avcodec_send_frame(FCtx.get(), frame);
    if (ret < 0 && ret != AVERROR_EOF) {
        err = std::string("Encoding failed (") + kindText(FCtx->codec_type) +
              "): " + ffh::ErrText(ret);
        return false;
    }
    return Drain(err);
}

bool TEncoderStage::Drain(std::string& err) {
    const bool video = FCtx->codec_type == AVMEDIA_TYPE_VIDEO;
    for (;;) {
        const int ret = avcodec_receive_packet(FCtx.get(), FPkt.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            err = std::string("Encoding failed (") + FCtx->codec->name + "): " + ffh::ErrText(ret);
            return false;
        }
        ++FPackets;
        if (video) {
            size_t size = 0;
            const uint8_t* q =
                av_packet_get_side_data(FPkt.get(), AV_PKT_DATA_QUALITY_STATS, &size);
            if (q && size >= 4)
                FQuality = static_cast<float>(AV_RL32(q)) / FF_QP2LAMBDA;
        }
        const int64_t duration = std::max<int64_t>(video ? 1 : 0, FPkt->duration);
        FEndUs = std::max(FEndUs,
                          av_rescale_q(FPkt->pts + duration, FCtx->time_base, ffh::kMicroseconds));
        if (!FMuxer->Write(FPkt.get(), FStream, FCtx->time_base, err))
            return false;
    }
}
