// A file being written by an export: a container with a picture encoder and, optionally, a sound
// encoder. Pictures are converted to the encoder's size and pixel format when they differ; sound
// is resampled to the encoder's format and rate and handed on in the encoder's frame size.
#pragma once

#include "FFPtr.h"

#include <string>
#include <utility>
#include <vector>

namespace kvc::exp {

struct TVideoSettings {
    std::string encoder; // "mpeg4", "libx264", "libvpx-vp9", "gif" ...
    int width = 0, height = 0;
    AVPixelFormat pixFmt = AV_PIX_FMT_YUV420P;
    AVRational timeBase{1, 30}; // of the frames' pts
    AVRational frameRate{30, 1};
    int64_t bitRate = 0; // 0: the encoder's own rate control
    int64_t maxRate = 0, bufSize = 0;
    int gop = 0;
    int threads = 2;
    std::vector<std::pair<std::string, std::string>> options; // the encoder's private options
};

// Pictures of `width` x `height` at `fps` (25 when unknown) whose pts count in `timeBase`, with a
// key frame every ten seconds: what an export that keeps the recording's size and rate starts
// from.
TVideoSettings SameSizeAndRate(int width, int height, double fps, AVRational timeBase);

struct TAudioSettings {
    std::string encoder; // "aac", "libopus" ...
    int sampleRate = 44100;
    int channels = 2;
    int64_t bitRate = 128000;
    AVSampleFormat sampleFmt = AV_SAMPLE_FMT_FLTP; // one the encoder takes
};

class TOutputFile {
public:
    ~TOutputFile();
    // The container by its short name ("mp4", "matroska", "webm", "gif") at `path`.
    bool Open(const std::string& muxer, const std::string& path, std::string& error);
    bool AddVideo(const TVideoSettings& settings, std::string& error);
    bool AddAudio(const TAudioSettings& settings, std::string& error);
    // Container options (e.g. "loop" of a GIF) for the header.
    void SetMuxerOption(const std::string& key, const std::string& value);
    bool Begin(std::string& error);

    // A picture whose pts is in the settings' time base.
    int WriteVideo(const AVFrame* frame);
    // Sound whose pts counts samples at its own rate from the start of the file.
    int WriteAudio(const AVFrame* frame);
    // Drains the encoders and completes the file. 0 or a negative AVERROR.
    int Finish();
    // Closes the file without draining the encoders (for a file that is thrown away).
    void Close();
    // Bytes written so far.
    int64_t BytesWritten() const;

private:
    int Encode(AVCodecContext* enc, AVStream* stream, const AVFrame* frame);
    int DrainFifo(bool all);

    TOutputPtr m_out;
    TCodecPtr m_video, m_audio;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    TSwsPtr m_sws;
    TFramePtr m_scaled;
    TSwrPtr m_swr;
    int m_swrInRate = 0, m_swrInFormat = -1, m_swrInChannels = 0;
    TFifoPtr m_fifo;
    int64_t m_nextSample = AV_NOPTS_VALUE; // pts of the fifo's first sample, at the encoder's rate
    TPacketPtr m_pkt;
    AVDictionary* m_muxerOptions = nullptr;
    bool m_begun = false;
};

} // namespace kvc::exp
