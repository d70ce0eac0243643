// Parsing the device's URL and options, once, into TGdiSettings.
#include "GdiSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GDICapture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/parseutils.h>
}

std::int64_t TGdiSettings::HalfFrameUs() const {
    if (framerate.num <= 0 || framerate.den <= 0)
        return 0;
    return std::int64_t(framerate.den) * 500000 / framerate.num;
}

namespace {

// A URL part as a 32-bit integer: optionally signed decimal, or hexadecimal after "0x" (as X
// tools print window ids). 0 or an errno value.
int toInt32(const char* text, std::uint32_t* out) {
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, hex ? 16 : 10);
    if (end == p || *end != '\0')
        return EINVAL;
    if (errno == ERANGE || (hex ? (v < 0 || v > UINT32_MAX) : (v < INT32_MIN || v > INT32_MAX)))
        return ERANGE;
    *out = std::uint32_t(v);
    return 0;
}

// The caller's flag at the address an option holds as a number.
const std::atomic<std::int32_t>* flagAt(std::int64_t address) {
    return reinterpret_cast<const std::atomic<std::int32_t>*>(static_cast<std::intptr_t>(address));
}

int parseUrl(AVFormatContext* s, TGdiSettings* out) {
    char url[1025];
    av_strlcpy(url, s->url ? s->url : "", sizeof(url));
    std::string video, audio;
    bool hasVideo = false, hasAudio = false;
    int ret = 0;
    if (std::strncmp(url, "video=", 6) == 0) {
        hasVideo = true;
        const char* rest = url + 6;
        if (const char* sep = std::strstr(url + 1, ":audio=")) {
            video.assign(rest, size_t(std::max<std::ptrdiff_t>(sep - rest, 0)));
            audio = sep + 7;
            hasAudio = true;
        } else {
            video = rest;
        }
    } else if (std::strncmp(url, "audio=", 6) == 0) {
        hasAudio = true;
        const char* rest = url + 6;
        if (const char* sep = std::strstr(url + 1, ":video=")) {
            audio.assign(rest, size_t(std::max<std::ptrdiff_t>(sep - rest, 0)));
            video = sep + 7;
            hasVideo = true;
        } else {
            audio = rest;
        }
    } else {
        ret = AVERROR(EINVAL);
    }
    if (hasVideo && video.empty())
        video = "0";
    if (hasAudio && audio.empty())
        audio = "-1";

    if (ret == 0 && hasVideo) {
        std::uint32_t v = 0;
        if (int e = toInt32(video.c_str(), &v)) {
            av_log(s, AV_LOG_ERROR, "Failed to parse \"%s\": %s\n", url, std::strerror(e));
            ret = AVERROR(EINVAL);
        } else {
            out->window_handle = v;
            out->screen = true;
        }
    }
    if (ret == 0 && hasAudio) {
        std::uint32_t v = 0;
        if (int e = toInt32(audio.c_str(), &v)) {
            av_log(s, AV_LOG_ERROR, "Failed to parse \"%s\": %s\n", url, std::strerror(e));
            ret = AVERROR(EINVAL);
        } else {
            out->device = v;
            out->wave = true;
        }
    }
    if (ret < 0)
        av_log(s, AV_LOG_ERROR,
               "Invalid parameters, it should be \"video=hwnd:audio=device_id\"\n");
    return ret;
}

int parseVideo(AVFormatContext* s, const Tgdi_capture& opts, TGdiSettings* out) {
    const char* rate = opts.framerate_str ? opts.framerate_str : "";
    if (av_parse_video_rate(&out->framerate, rate) < 0) {
        av_log(s, AV_LOG_ERROR, "Could not parse framerate \"%s\".\n", rate);
        return AVERROR(EINVAL);
    }
    if (out->framerate.num == 0 || out->framerate.den == 0) {
        av_log(s, AV_LOG_ERROR, "Invalid frame rate \"%s\".\n", rate);
        return AVERROR(EINVAL);
    }
    if (opts.video_size && *opts.video_size) {
        if (av_parse_video_size(&out->requested_width, &out->requested_height, opts.video_size) <
            0) {
            av_log(s, AV_LOG_ERROR, "Could not parse video size \"%s\".\n", opts.video_size);
            return AVERROR(EINVAL);
        }
        if (out->requested_width <= 0 || out->requested_height <= 0) {
            av_log(s, AV_LOG_ERROR, "Invalid frame size \"%s\".\n", opts.video_size);
            return AVERROR(EINVAL);
        }
    }
    if (opts.capture_offset && *opts.capture_offset) {
        char* end = nullptr;
        long x = std::strtol(opts.capture_offset, &end, 10);
        bool ok = *end == ',';
        long y = 0;
        if (ok) {
            y = std::strtol(end + 1, &end, 10);
            ok = *end == '\0';
        }
        if (!ok) {
            av_log(s, AV_LOG_ERROR, "Could not parse capture-offset \"%s\".\n",
                   opts.capture_offset);
            return AVERROR(EINVAL);
        }
        out->x_off = int(x);
        out->y_off = int(y);
    }
    out->show_frame = (opts.capture_flags & GDI_FLAG_SHOWFRAME) != 0;
    out->client = (opts.capture_flags & GDI_FLAG_CLIENT) != 0;
    out->cursor = (opts.capture_flags & GDI_FLAG_CURSOR) != 0;
    return 0;
}

int parseAudio(AVFormatContext* s, const Tgdi_capture& opts, TGdiSettings* out) {
    out->sample_fmt = AV_SAMPLE_FMT_S16;
    out->sample_bits = 16;
    out->wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    if (opts.sample_fmt_str && *opts.sample_fmt_str) {
        out->sample_fmt = av_get_sample_fmt(opts.sample_fmt_str);
        if (out->sample_fmt == AV_SAMPLE_FMT_U8) {
            out->sample_bits = 8;
            out->wave_codec_id = AV_CODEC_ID_PCM_U8;
        } else if (out->sample_fmt != AV_SAMPLE_FMT_S16) {
            av_log(s, AV_LOG_ERROR, "Invalid sample format: \"%s\", it should be u8 or s16\n",
                   opts.sample_fmt_str);
            return AVERROR(EINVAL);
        }
    }
    out->wave_bufsize = opts.wave_bufsize < 1 ? 65536 : opts.wave_bufsize;
    if (opts.sample_rate <= 0) {
        av_log(s, AV_LOG_ERROR, "Invalid sample rate %d\n", opts.sample_rate);
        return AVERROR(EINVAL);
    }
    if (opts.channels <= 0) {
        av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", opts.channels);
        return AVERROR(EINVAL);
    }
    out->sample_rate = opts.sample_rate;
    out->channels = opts.channels;
    out->desktop_sound = opts.desktop_sound;
    return 0;
}

} // namespace

int ParseGdiSettings(AVFormatContext* s, const Tgdi_capture& opts, TGdiSettings* out) {
    *out = TGdiSettings{};
    out->pause_flag = opts.Paused ? flagAt(opts.Paused) : nullptr;
    out->keys_switch = opts.keys_switch ? flagAt(opts.keys_switch) : nullptr;
    out->input_overlay = unsigned(opts.input_overlay);
    int ret = parseUrl(s, out);
    if (ret == 0 && out->screen)
        ret = parseVideo(s, opts, out);
    if (ret == 0 && out->wave)
        ret = parseAudio(s, opts, out);
    return ret;
}
