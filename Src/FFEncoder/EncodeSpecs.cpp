#include "EncodeSpecs.h"

#include "OptionText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Input option names of the command line that stand for options of another name.
std::string inputOptionName(const std::string& name) {
    if (name == "s")
        return "video_size";
    if (name == "r")
        return "framerate";
    if (name == "ar")
        return "sample_rate";
    if (name == "ac")
        return "channels";
    return name; // "sample_fmt" and every private option keep their names
}

bool parseStrict(const std::string& v, int& strict) {
    struct TLevel {
        const char* name;
        const char* number;
        int level;
    };
    const TLevel levels[] = {
        {"experimental", "-2", FF_COMPLIANCE_EXPERIMENTAL},
        {"unofficial", "-1", FF_COMPLIANCE_UNOFFICIAL},
        {"normal", "0", FF_COMPLIANCE_NORMAL},
        {"strict", "1", FF_COMPLIANCE_STRICT},
    };
    for (const TLevel& l : levels)
        if (v == l.name || v == l.number) {
            strict = l.level;
            return true;
        }
    return false;
}

bool parseOutputOption(const TOptionPair& p, TOutputSpec& spec, std::string& err) {
    const std::string& n = p.name;
    const std::string& v = p.value;
    if (n == "c:v" || n == "vcodec" || n == "codec:v")
        spec.videoCodec = v;
    else if (n == "c:a" || n == "acodec" || n == "codec:a")
        spec.audioCodec = v;
    else if (n == "f")
        spec.container = v;
    else if (n == "b:v" || n == "b") {
        if (!ParseBitrate(v, spec.videoBitrate))
            err = "Invalid video bitrate \"" + v + "\"";
    } else if (n == "b:a" || n == "ab") {
        if (!ParseBitrate(v, spec.audioBitrate))
            err = "Invalid audio bitrate \"" + v + "\"";
    } else if (n == "ar") {
        if (!ParsePositiveInt(v, spec.sampleRate))
            err = "Invalid sample rate \"" + v + "\"";
    } else if (n == "ac") {
        if (!ParsePositiveInt(v, spec.channels))
            err = "Invalid channel count \"" + v + "\"";
    } else if (n == "s") {
        if (av_parse_video_size(&spec.width, &spec.height, v.c_str()) < 0 || spec.width <= 0 ||
            spec.height <= 0)
            err = "Invalid frame size \"" + v + "\"";
    } else if (n == "g") {
        if (!ParsePositiveInt(v, spec.gopSize))
            err = "Invalid key frame interval \"" + v + "\"";
    } else if (n == "maxrate") {
        if (!ParseBitrate(v, spec.maxRate))
            err = "Invalid maximum bitrate \"" + v + "\"";
    } else if (n == "bufsize") {
        if (!ParseBitrate(v, spec.bufferSize))
            err = "Invalid buffer size \"" + v + "\"";
    } else if (n == "pix_fmt") {
        spec.pixelFormat = av_get_pix_fmt(v.c_str());
        if (spec.pixelFormat == AV_PIX_FMT_NONE)
            err = "Unknown pixel format \"" + v + "\"";
    } else if (n == "preset" || n == "tune") {
        spec.videoCodecOptions.push_back({n, v});
    } else if (n == "strict") {
        if (!parseStrict(v, spec.strict))
            err = "Invalid value \"" + v + "\" for option \"-strict\"";
    } else {
        err = "Unrecognized option \"-" + n + "\" for the output";
    }
    return err.empty();
}

} // namespace

bool ParseInputSpec(const std::string& url, const std::string& text, TInputSpec& spec,
                    std::string& err) {
    std::vector<TOptionPair> pairs;
    if (!SplitOptionText(text, pairs, err))
        return false;
    spec = TInputSpec();
    spec.url = url;
    for (const TOptionPair& p : pairs) {
        if (p.name == "f")
            spec.formatName = p.value;
        else
            spec.options.push_back({p.name, inputOptionName(p.name), p.value});
    }
    return true;
}

bool ParseOutputSpec(const std::string& path, const std::string& text, TOutputSpec& spec,
                     std::string& err) {
    std::vector<TOptionPair> pairs;
    if (!SplitOptionText(text, pairs, err))
        return false;
    spec = TOutputSpec();
    spec.path = path;
    spec.strict = FF_COMPLIANCE_NORMAL;
    for (const TOptionPair& p : pairs)
        if (!parseOutputOption(p, spec, err))
            return false;
    return true;
}
