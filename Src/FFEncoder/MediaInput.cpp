#include "MediaInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AppInputFormat.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A packed pixel format whose frames can be used in place, one row after the other.
bool isPackedRaw(const AVCodecParameters* par) {
    if (par->codec_id != AV_CODEC_ID_RAWVIDEO)
        return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    return d && !(d->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL)) &&
           d->nb_components > 0;
}

// The texts are built by appending in place: GCC 12 sees a possible overlap (-Wrestrict) inside
// libstdc++ where a literal is put in front of a temporary string at -O3.
std::string describeStream(const AVFormatContext* ic, int i) {
    const AVStream* st = ic->streams[i];
    std::string text = "  Stream #0:";
    text += std::to_string(i);
    text += ": ";
    ffh::CodecCtxPtr cc(avcodec_alloc_context3(nullptr));
    char buf[512] = {0};
    if (cc && avcodec_parameters_to_context(cc.get(), st->codecpar) >= 0)
        avcodec_string(buf, sizeof buf, cc.get(), 0);
    text += buf;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        char rate[64];
        std::snprintf(rate, sizeof rate, ", %.4g fps", av_q2d(ffh::StreamFrameRate(st)));
        text += rate;
    }
    const AVRational tb = ffh::StreamTimeBase(st);
    text += ", ";
    if (tb.num == 1 && tb.den % 1000 == 0) {
        text += std::to_string(tb.den / 1000);
        text += "k tbn";
    } else {
        text += std::to_string(tb.den);
        text += "/";
        text += std::to_string(tb.num);
        text += " tbn";
    }
    return text;
}

// A text in the manner of av_dump_format, which cannot describe inputs of our own table.
std::string describeInput(const AVFormatContext* ic, const char* formatName,
                          const std::string& url) {
    std::string text = "Input #0, ";
    text += formatName;
    text += ", from '";
    text += url;
    text += "':\n";
    text += "  Duration: ";
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
        const int64_t d = ic->duration + 5000;
        char buf[64];
        std::snprintf(
            buf, sizeof buf, "%02d:%02d:%02d.%02d", static_cast<int>(d / AV_TIME_BASE / 3600),
            static_cast<int>(d / AV_TIME_BASE / 60 % 60), static_cast<int>(d / AV_TIME_BASE % 60),
            static_cast<int>(d % AV_TIME_BASE / 10000));
        text += buf;
    } else {
        text += "N/A";
    }
    int64_t bitrate = ic->bit_rate;
    if (bitrate <= 0)
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            bitrate += std::max<int64_t>(0, ic->streams[i]->codecpar->bit_rate);
    text += ", bitrate: ";
    if (bitrate > 0) {
        text += std::to_string(bitrate / 1000);
        text += " kb/s";
    } else {
        text += "N/A";
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        text += '\n';
        text += describeStream(ic, static_cast<int>(i));
    }
    return text;
}

} // namespace

bool PcmSampleFormat(AVCodecID id, AVSampleFormat& fmt) {
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
        fmt = AV_SAMPLE_FMT_S16;
        return true;
    case AV_CODEC_ID_PCM_U8:
        fmt = AV_SAMPLE_FMT_U8;
        return true;
    case AV_CODEC_ID_PCM_F32LE:
        fmt = AV_SAMPLE_FMT_FLT;
        return true;
    default:
        return false;
    }
}

void TMediaInput::TCtxClose::operator()(AVFormatContext* p) const {
    if (AppInputFormatOf(p))
        CloseAppInput(&p);
    else
        avformat_close_input(&p);
}

void TMediaInput::Close() {
    FVideoDec.reset();
    FAudioDec.reset();
    FCtx.reset();
}

int64_t TMediaInput::Duration() const {
    return FCtx && FCtx->duration > 0 && !FAppFormat ? FCtx->duration : 0;
}

TStreamDecoder* TMediaInput::Decoder(int index) {
    if (index == FVideo)
        return FVideoDec.get();
    if (index == FAudio)
        return FAudioDec.get();
    return nullptr;
}

bool TMediaInput::OpenApp(const TInputSettings& settings, const TAppInputFormat* fmt,
                          std::string& err) {
    // Each option is set once, on the new context or its private record, before the device
    // opens: a failure names the option and the device never starts.
    std::string optionErr;
    auto setOptions = [&settings, &optionErr](AVFormatContext* s) {
        for (const TInputOption& o : settings.options) {
            const char* name = o.name.c_str();
            void* target = nullptr;
            if (s->priv_data && av_opt_find(s->priv_data, name, nullptr, 0, 0))
                target = s->priv_data;
            else if (av_opt_find(s, name, nullptr, AV_OPT_FLAG_DECODING_PARAM, 0))
                target = s;
            if (!target) {
                optionErr = "Unrecognized option \"-" + o.typed + "\" for the input format " +
                            settings.formatName;
                return AVERROR_OPTION_NOT_FOUND;
            }
            if (const int ret = av_opt_set(target, name, o.value.c_str(), 0); ret < 0) {
                optionErr = "Invalid value \"" + o.value + "\" for option \"" + o.name +
                            "\": " + ffh::ErrText(ret);
                return ret;
            }
        }
        return 0;
    };
    AVFormatContext* ctx = nullptr;
    const int ret = OpenAppInputWith(fmt, settings.url.c_str(), setOptions, &ctx);
    if (ret < 0) {
        err = !optionErr.empty() ? optionErr
                                 : "Cannot open \"" + settings.url + "\" with " +
                                       settings.formatName + ": " + ffh::ErrText(ret);
        return false;
    }
    FCtx.reset(ctx);
    FAppFormat = fmt;
    return true;
}

bool TMediaInput::OpenLibav(const TInputSettings& settings, AVDictionary** dict, std::string& err) {
    const AVInputFormat* fmt = nullptr;
    if (!settings.formatName.empty()) {
        fmt = av_find_input_format(settings.formatName.c_str());
        if (!fmt) {
            err = "Unknown input format \"" + settings.formatName + "\"";
            return false;
        }
    }
    AVFormatContext* ctx = nullptr;
    int ret = avformat_open_input(&ctx, settings.url.c_str(), fmt, dict);
    if (ret < 0) {
        err = "Cannot open \"" + settings.url + "\": " + ffh::ErrText(ret);
        return false;
    }
    FCtx.reset(ctx);
    if (const AVDictionaryEntry* e = av_dict_get(*dict, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        std::string typed = e->key;
        for (const TInputOption& o : settings.options)
            if (o.name == e->key)
                typed = o.typed;
        err = "Unrecognized option \"-" + typed + "\" for the input format " + FCtx->iformat->name;
        return false;
    }
    ret = avformat_find_stream_info(FCtx.get(), nullptr);
    if (ret < 0) {
        err = "Cannot read the streams of \"" + settings.url + "\": " + ffh::ErrText(ret);
        return false;
    }
    return true;
}

bool TMediaInput::ChooseStreams(std::string& err) {
    for (unsigned i = 0; i < FCtx->nb_streams; ++i) {
        const AVMediaType type = FCtx->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && FVideo < 0)
            FVideo = static_cast<int>(i);
        else if (type == AVMEDIA_TYPE_AUDIO && FAudio < 0)
            FAudio = static_cast<int>(i);
    }
    if (FVideo < 0 && FAudio < 0) {
        err = "\"" + FUrl + "\" has neither video nor sound";
        return false;
    }
    // Decoders for what cannot be used as it comes (packed raw video and PCM are used in place).
    AVSampleFormat pcm;
    if (FVideo >= 0 && !isPackedRaw(FCtx->streams[FVideo]->codecpar)) {
        FVideoDec = std::make_unique<TStreamDecoder>();
        if (!FVideoDec->Open(FCtx->streams[FVideo], FVideo, err))
            return false;
    }
    if (FAudio >= 0 && !PcmSampleFormat(FCtx->streams[FAudio]->codecpar->codec_id, pcm)) {
        FAudioDec = std::make_unique<TStreamDecoder>();
        if (!FAudioDec->Open(FCtx->streams[FAudio], FAudio, err))
            return false;
    }
    return true;
}

bool TMediaInput::Open(const TInputSettings& settings, std::string& err) {
    FUrl = settings.url;
    const TAppInputFormat* app =
        settings.formatName.empty() ? nullptr : FindAppInputFormat(settings.formatName.c_str());
    bool opened = false;
    if (app) {
        opened = OpenApp(settings, app, err);
    } else {
        ffh::TDict dict;
        for (const TInputOption& o : settings.options)
            av_dict_set(dict.Slot(), o.name.c_str(), o.value.c_str(), 0);
        opened = OpenLibav(settings, dict.Slot(), err);
    }
    if (!opened || !ChooseStreams(err)) {
        Close();
        FAppFormat = nullptr;
        return false;
    }
    FDescription =
        describeInput(FCtx.get(), FAppFormat ? FAppFormat->name : FCtx->iformat->name, FUrl);
    return true;
}

int64_t TMediaInput::CaptureTimeUs() const {
    return FAppFormat && FAppFormat->capture_time ? FAppFormat->capture_time(FCtx.get())
                                                  : AV_NOPTS_VALUE;
}

int TMediaInput::Read(AVPacket* pkt) {
    if (!FAppFormat)
        return av_read_frame(FCtx.get(), pkt);
    const int ret = FAppFormat->read_packet(FCtx.get(), pkt);
    if (ret < 0)
        return ret;
    if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(FCtx->nb_streams)) {
        av_packet_unref(pkt); // a packet of no stream
        return AVERROR(EAGAIN);
    }
    return 0;
}
