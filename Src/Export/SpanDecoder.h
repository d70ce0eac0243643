// Decodes a span of frames of a recording, with the sound of the same instants cut to the sample.
#pragma once

#include "ExportJob.h"
#include "FFPtr.h"
#include "SourceInfo.h"

#include <functional>

namespace kvc::exp {

class TSpanDecoder {
public:
    // Opens the recording's picture decoder and, when wantAudio and the file has sound, its
    // sound decoder. False with a message when it cannot.
    bool Open(const TSourceInfo& info, bool wantAudio, std::string& error);

    const AVCodecContext* Video() const { return m_video.get(); }
    const AVCodecContext* Audio() const { return m_audio.get(); }
    AVRational VideoTimeBase() const;

    // Decoded frames of the span, in order. A picture's pts counts from the span's first frame in
    // VideoTimeBase(); a piece of sound holds only samples of the span's time, its pts counts
    // samples from the span's start (a sound that starts later than the span keeps that offset).
    // A handler returning a negative AVERROR stops the run with it.
    using TFrameFn = std::function<int(AVFrame*)>;
    // 0 when the span is done, 1 when cancelled, or a negative AVERROR.
    int Run(const TSpan& span, const TFrameFn& onVideo, const TFrameFn& onAudio,
            const TProgressFn& progress, const std::atomic<bool>& cancel);

private:
    int Decode(AVCodecContext* dec, const AVPacket* pkt, bool isVideo);
    int OnVideoFrame(AVFrame* frame);
    int OnAudioFrame(AVFrame* frame);

    const TSourceInfo* m_info = nullptr;
    TInputPtr m_in;
    TCodecPtr m_video, m_audio;
    int m_videoIndex = -1, m_audioIndex = -1;
    TFramePtr m_frame;
    // The span in the picture's time base, and in seconds of the file's time line.
    int64_t m_startPts = 0, m_endPts = 0;
    double m_startS = 0, m_endS = 0;
    int64_t m_spanSamples = 0;
    bool m_videoDone = false, m_audioDone = false;
    const TFrameFn* m_onVideo = nullptr;
    const TFrameFn* m_onAudio = nullptr;
    const TProgressFn* m_progress = nullptr;
};

} // namespace kvc::exp
