#include "EncodeSettings.h"

#include "OptionText.h"
#include "PresetStep.h"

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

// Known libx264 presets separated by commas.
bool parsePresetSteps(const std::string& v, std::vector<std::string>& steps) {
    steps.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = v.find(',', from);
        const std::string name = v.substr(from, comma == std::string::npos ? comma : comma - from);
        if (TPresetStep::RelativeCost(name) <= 0)
            return false;
        steps.push_back(name);
        if (comma == std::string::npos)
            return true;
        from = comma + 1;
    }
}

bool parseOutputOption(const TOptionPair& p, TOutputSettings& settings, std::string& err) {
    const std::string& n = p.name;
    const std::string& v = p.value;
    if (n == "c:v" || n == "vcodec" || n == "codec:v")
        settings.videoCodec = v;
    else if (n == "c:a" || n == "acodec" || n == "codec:a")
        settings.audioCodec = v;
    else if (n == "f")
        settings.container = v;
    else if (n == "b:v" || n == "b") {
        if (!ParseBitrate(v, settings.videoBitrate))
            err = "Invalid video bitrate \"" + v + "\"";
    } else if (n == "b:a" || n == "ab") {
        if (!ParseBitrate(v, settings.audioBitrate))
            err = "Invalid audio bitrate \"" + v + "\"";
    } else if (n == "ar") {
        if (!ParsePositiveInt(v, settings.sampleRate))
            err = "Invalid sample rate \"" + v + "\"";
    } else if (n == "ac") {
        if (!ParsePositiveInt(v, settings.channels))
            err = "Invalid channel count \"" + v + "\"";
    } else if (n == "s") {
        if (av_parse_video_size(&settings.width, &settings.height, v.c_str()) < 0 ||
            settings.width <= 0 || settings.height <= 0)
            err = "Invalid frame size \"" + v + "\"";
    } else if (n == "g") {
        if (!ParsePositiveInt(v, settings.gopSize))
            err = "Invalid key frame interval \"" + v + "\"";
    } else if (n == "maxrate") {
        if (!ParseBitrate(v, settings.maxRate))
            err = "Invalid maximum bitrate \"" + v + "\"";
    } else if (n == "bufsize") {
        if (!ParseBitrate(v, settings.bufferSize))
            err = "Invalid buffer size \"" + v + "\"";
    } else if (n == "pix_fmt") {
        settings.pixelFormat = av_get_pix_fmt(v.c_str());
        if (settings.pixelFormat == AV_PIX_FMT_NONE)
            err = "Unknown pixel format \"" + v + "\"";
    } else if (n == "preset" || n == "tune") {
        settings.videoCodecOptions.push_back({n, v});
    } else if (n == "preset_steps") {
        if (!parsePresetSteps(v, settings.presetSteps))
            err = "Invalid preset steps \"" + v + "\"";
    } else if (n == "strict") {
        if (!parseStrict(v, settings.strict))
            err = "Invalid value \"" + v + "\" for option \"-strict\"";
    } else {
        err = "Unrecognized option \"-" + n + "\" for the output";
    }
    return err.empty();
}

} // namespace

bool ParseInputSettings(const std::string& url, const std::string& text, TInputSettings& settings,
                        std::string& err) {
    std::vector<TOptionPair> pairs;
    if (!SplitOptionText(text, pairs, err))
        return false;
    settings = TInputSettings();
    settings.url = url;
    for (const TOptionPair& p : pairs) {
        if (p.name == "f")
            settings.formatName = p.value;
        else
            settings.options.push_back({p.name, inputOptionName(p.name), p.value});
    }
    return true;
}

bool ParseOutputSettings(const std::string& path, const std::string& text,
                         TOutputSettings& settings, std::string& err) {
    std::vector<TOptionPair> pairs;
    if (!SplitOptionText(text, pairs, err))
        return false;
    settings = TOutputSettings();
    settings.path = path;
    settings.strict = FF_COMPLIANCE_NORMAL;
    for (const TOptionPair& p : pairs)
        if (!parseOutputOption(p, settings, err))
            return false;
    return true;
}
