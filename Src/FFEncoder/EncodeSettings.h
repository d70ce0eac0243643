// The option texts of a task (ffmpeg command-line syntax), parsed once into typed descriptions
// of its input and its output. Only the parsers look at the texts.
#pragma once

#include <string>
#include <vector>

struct TInputOption {
    std::string typed; // the name as given ("r")
    std::string name;  // the name the input knows it by ("framerate")
    std::string value;
};

struct TOptionValue {
    std::string name;
    std::string value;
};

struct TInputSettings {
    std::string url;
    std::string formatName; // "-f"; empty: guessed by libavformat
    std::vector<TInputOption> options;
};

struct TOutputSettings {
    std::string path;
    std::string container;  // "-f"; empty: by the file name
    std::string videoCodec; // encoder names; empty: the container's default
    std::string audioCodec;
    long long videoBitrate = 0; // bit/s; 0: the default
    long long audioBitrate = 0;
    int sampleRate = 0; // 0: the input's
    int channels = 0;
    int width = 0, height = 0;
    int strict = 0; // FF_COMPLIANCE_*
    // Video only.
    int gopSize = 0;          // "-g": frames from one key frame to the next; 0: one second
    long long maxRate = 0;    // "-maxrate", bit/s; 0: none
    long long bufferSize = 0; // "-bufsize", bits; 0: none
    int pixelFormat = -1;     // "-pix_fmt", an AVPixelFormat; -1: the encoder's choice
    std::vector<TOptionValue> videoCodecOptions; // "-preset", "-tune": the encoder's own options
    // "-preset_steps superfast,ultrafast": the faster libx264 presets a live recording may step
    // to, once, when the encoder does not keep up at its own preset; empty: none.
    std::vector<std::string> presetSteps;
};

// False with the reason in err for a malformed text.
bool ParseInputSettings(const std::string& url, const std::string& text, TInputSettings& settings,
                        std::string& err);
// False with the reason in err for a malformed text, a bad value or an unknown option.
bool ParseOutputSettings(const std::string& path, const std::string& text,
                         TOutputSettings& settings, std::string& err);
