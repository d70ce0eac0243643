#include "EncodeTask.h"

#include <algorithm>
#include <string>

#include "AppInputFormat.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

int64_t nowUs() {
    return av_gettime_relative();
}

// How long a stop waits for the sound of the last moments: a buffer of the sound device fills
// for a while before it is handed over.
constexpr int64_t kLateSoundGraceUs = 700000;

} // namespace

bool TEncodeTask::OpenInput(const std::string& url, const std::string& options, std::string& err) {
    TInputSettings settings;
    if (!ParseInputSettings(url, options, settings, err))
        return false;
    auto input = std::make_unique<TMediaInput>();
    if (!input->Open(settings, err))
        return false;
    FInfo.FileInfoText = input->Description();
    FInput = std::move(input);
    return true;
}

bool TEncodeTask::SetOutput(const std::string& path, const std::string& options, std::string& err,
                            std::shared_ptr<IPacketSink> sink) {
    if (!FInput) {
        err = "The task has no input";
        return false;
    }
    if (FOut) {
        err = "The task has an output already";
        return false;
    }
    TOutputSettings settings;
    if (!ParseOutputSettings(path, options, settings, err))
        return false;
    auto out = std::make_unique<TOutput>();
    if (!out->muxer.Create(settings, err))
        return false;
    out->sink = std::move(sink);
    out->muxer.SetSink(out->sink.get());
    const int vi = FInput->VideoIndex();
    const int ai = FInput->AudioIndex();
    if (vi >= 0) {
        const AVStream* ist = FInput->Stream(vi);
        const TStreamDecoder* dec = FInput->Decoder(vi);
        const AVPixelFormat srcFmt =
            dec ? dec->Context()->pix_fmt : static_cast<AVPixelFormat>(ist->codecpar->format);
        out->video = std::make_unique<TVideoEncoder>();
        if (!out->video->Open(settings, ist, srcFmt, out->muxer, err))
            return false;
    }
    if (ai >= 0) {
        const AVCodecParameters* par = FInput->Stream(ai)->codecpar;
        TAudioEncoder::TSource src;
        if (const TStreamDecoder* dec = FInput->Decoder(ai)) {
            src.format = dec->Context()->sample_fmt;
            src.rate = dec->Context()->sample_rate;
            src.layout = &dec->Context()->ch_layout;
            src.channels = dec->Context()->ch_layout.nb_channels;
        } else {
            PcmSampleFormat(par->codec_id, src.format);
            src.rate = par->sample_rate;
            src.channels = par->ch_layout.nb_channels;
        }
        const AVDictionaryEntry* clock =
            av_dict_get(FInput->Stream(ai)->metadata, kAppStreamOnCaptureClock, nullptr, 0);
        src.onCaptureClock = FInput->IsLive() && clock && std::string(clock->value) == "1";
        out->audio = std::make_unique<TAudioEncoder>();
        if (!out->audio->Open(settings, src, out->muxer, err))
            return false;
    }
    if (!out->muxer.Open(err))
        return false;
    FOut = std::move(out);
    return true;
}

bool TEncodeTask::EncodePicture(const TVideoEncoder::TPicture& pic, int64_t pts, std::string& err) {
    if (pts == AV_NOPTS_VALUE)
        return true;
    const int64_t us = av_rescale_q(pts, ffh::StreamTimeBase(FInput->Stream(FInput->VideoIndex())),
                                    ffh::kMicroseconds);
    if (FT0 == INT64_MIN)
        FT0 = us;
    return FOut->video->Encode(pic, us - FT0, err);
}

bool TEncodeTask::RouteVideo(AVPacket* pkt, std::string& err) {
    if (!FOut->video)
        return true;
    const AVCodecParameters* par = FInput->Stream(FInput->VideoIndex())->codecpar;
    if (TStreamDecoder* dec = FInput->Decoder(FInput->VideoIndex())) {
        return dec->Decode(
            pkt,
            [this](AVFrame* f, std::string& e) {
                TVideoEncoder::TPicture pic;
                for (int i = 0; i < 4; ++i) {
                    pic.data[i] = f->data[i];
                    pic.stride[i] = f->linesize[i];
                }
                pic.width = f->width;
                pic.height = f->height;
                pic.format = static_cast<AVPixelFormat>(f->format);
                pic.buf = f->buf[0] && !f->buf[1] ? f->buf[0] : nullptr;
                return EncodePicture(pic, f->best_effort_timestamp, e);
            },
            err);
    }
    if (!pkt)
        return true;
    // Packed raw frames are used in place; rows may be padded (the packet tells by its size).
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(par->format);
    const int minLine = av_image_get_linesize(fmt, par->width, 0);
    const int line = par->height > 0 ? pkt->size / par->height : 0;
    if (minLine <= 0 || line < minLine) {
        err = "A video packet of " + std::to_string(pkt->size) + " bytes is too small for " +
              std::to_string(par->width) + "x" + std::to_string(par->height) + " " +
              av_get_pix_fmt_name(fmt);
        return false;
    }
    TVideoEncoder::TPicture pic;
    pic.data[0] = pkt->data;
    pic.stride[0] = line;
    pic.width = par->width;
    pic.height = par->height;
    pic.format = fmt;
    pic.buf = pkt->buf;
    return EncodePicture(pic, pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, err);
}

bool TEncodeTask::EncodeSound(const uint8_t* const* data, int samples, int64_t pts, bool mayStart,
                              std::string& err) {
    if (pts == AV_NOPTS_VALUE || samples <= 0)
        return true;
    const int64_t us = av_rescale_q(pts, ffh::StreamTimeBase(FInput->Stream(FInput->AudioIndex())),
                                    ffh::kMicroseconds);
    if (FT0 == INT64_MIN) {
        if (!mayStart)
            return true; // sound before the first frame has nowhere to go
        FT0 = us;
    }
    return FOut->audio->Convert(data, samples, us - FT0, err);
}

bool TEncodeTask::RouteAudio(AVPacket* pkt, std::string& err) {
    if (!FOut->audio)
        return true;
    if (TStreamDecoder* dec = FInput->Decoder(FInput->AudioIndex())) {
        return dec->Decode(
            pkt,
            [this](AVFrame* f, std::string& e) {
                return EncodeSound(f->extended_data, f->nb_samples, f->best_effort_timestamp, true,
                                   e);
            },
            err);
    }
    if (!pkt)
        return true;
    // PCM is stamped with the time of its first sample.
    const AVCodecParameters* par = FInput->Stream(FInput->AudioIndex())->codecpar;
    AVSampleFormat fmt = AV_SAMPLE_FMT_S16;
    PcmSampleFormat(par->codec_id, fmt);
    const int bytes = av_get_bytes_per_sample(fmt) * par->ch_layout.nb_channels;
    const uint8_t* data[1] = {pkt->data};
    return EncodeSound(data, bytes > 0 ? pkt->size / bytes : 0, pkt->pts, !FOut->video, err);
}

int64_t TEncodeTask::PacketUs(const AVPacket* pkt) const {
    return av_rescale_q(pkt->pts, ffh::StreamTimeBase(FInput->Stream(pkt->stream_index)),
                        ffh::kMicroseconds);
}

bool TEncodeTask::Route(AVPacket* pkt, std::string& err) {
    if (pkt->pts != AV_NOPTS_VALUE)
        FNewestUs = std::max(FNewestUs, PacketUs(pkt));
    if (pkt->stream_index == FInput->VideoIndex())
        return RouteVideo(pkt, err);
    if (pkt->stream_index == FInput->AudioIndex())
        return RouteAudio(pkt, err);
    return true;
}

void TEncodeTask::ReportProgress(IEncodeHost& host, bool force) {
    const int64_t now = nowUs();
    if (!force && now < FProgress.nextUs)
        return;
    const int interval = std::max(10, host.ProgressIntervalMs());
    const TEncoderStage* main =
        FOut->video ? static_cast<const TEncoderStage*>(FOut->video.get()) : FOut->audio.get();
    const int64_t frames = main ? main->PacketsWritten() : 0;
    if (FProgress.lastUs > 0 && now > FProgress.lastUs)
        FProgress.fps = static_cast<int32_t>((frames - FProgress.lastFrames) * 1000000 /
                                             (now - FProgress.lastUs));
    FProgress.lastUs = now;
    FProgress.lastFrames = frames;
    FProgress.nextUs = now + interval * 1000LL;

    TProgressInfo p;
    p.TaskIndex = FIndex;
    p.FileIndex = 0;
    p.FrameNumber = static_cast<int32_t>(frames);
    p.FPS = FProgress.fps;
    p.Quality = FOut->video ? FOut->video->Quality() : 0.0f;
    p.CurrentSize = FOut->muxer.BytesWritten();
    p.CurrentDuration =
        std::max(FOut->video ? FOut->video->EndUs() : 0, FOut->audio ? FOut->audio->EndUs() : 0);
    p.BitRate = p.CurrentDuration > 0
                    ? static_cast<float>(p.CurrentSize * 8.0 * 1000.0 / p.CurrentDuration)
                    : 0.0f;
    p.TotalDuration = FInput ? FInput->Duration() : 0;
    host.ReportProgress(p);
}

void TEncodeTask::TellSinkCaptureTime() {
    if (!FOut->sink || FT0 == INT64_MIN)
        return;
    const int64_t captured = FInput->CaptureTimeUs();
    if (captured != AV_NOPTS_VALUE)
        FOut->sink->CapturedUpTo(captured - FT0);
}

// Reads and routes until the end of the input, a stop, or a failure; true at the input's end.
bool TEncodeTask::ReadLoop(IEncodeHost& host, AVPacket* pkt, std::string& failure) {
    while (!host.StopRequested()) {
        host.WaitWhilePaused();
        if (host.StopRequested())
            break;
        const int ret = FInput->Read(pkt);
        if (ret >= 0) {
            const bool ok = Route(pkt, failure);
            av_packet_unref(pkt);
            if (!ok)
                return false;
        } else if (ret == AVERROR_EOF) {
            return true;
        } else if (ret != AVERROR(EAGAIN)) { // EAGAIN: nothing ready; the device waited a while
            failure = "Reading \"" + FInput->Url() + "\" failed: " + ffh::ErrText(ret);
            return false;
        }
        if (!FOut->muxer.FlushNow(nowUs(), failure))
            return false;
        TellSinkCaptureTime();
        ReportProgress(host, false);
    }
    return false;
}

// At a stop, what a capture device grabbed before the stop still goes into the file: read
// without waiting until the queue is empty or a picture grabbed after the stop comes up (the
// device grabs on while its backlog is read), at most MaxStopBacklogUs beyond what was read.
// The sound is cut where the pictures end.
bool TEncodeTask::DrainQueued(AVPacket* pkt, std::string& failure) {
    FInput->SetNonBlocking();
    const int64_t limit = FNewestUs == INT64_MIN ? INT64_MAX : FNewestUs + MaxStopBacklogUs;
    const int64_t stopUs = FInput->CaptureTimeUs();
    TAudioEncoder* audio = FOut->audio.get();
    const bool cutSound = audio && FOut->video && stopUs != AV_NOPTS_VALUE && FT0 != INT64_MIN;
    if (cutSound) // the last picture's slot ends within a slot after the stop
        audio->SetEndUs(stopUs - FT0 +
                        av_rescale_q(1, FOut->video->Context()->time_base, ffh::kMicroseconds));
    const bool drained = DrainUntil(pkt, limit, stopUs, failure);
    if (cutSound && FOut->video->TakenEndUs() > 0)
        audio->SetEndUs(FOut->video->TakenEndUs());
    return drained;
}

bool TEncodeTask::DrainUntil(AVPacket* pkt, int64_t limit, int64_t stopUs, std::string& failure) {
    while (FNewestUs <= limit) {
        const int ret = FInput->Read(pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            failure = "Reading \"" + FInput->Url() + "\" failed: " + ffh::ErrText(ret);
            return false;
        }
        const bool late = stopUs != AV_NOPTS_VALUE && pkt->stream_index == FInput->VideoIndex() &&
                          pkt->pts != AV_NOPTS_VALUE && PacketUs(pkt) > stopUs;
        const bool ok = late || Route(pkt, failure);
        av_packet_unref(pkt);
        if (late)
            return true;
        if (!ok)
            return false;
    }
    return true;
}

// Then the sound of the last moments, still on its way, is waited for a short while, up to the
// end of the last picture (where the sound will be cut).
bool TEncodeTask::AwaitLateSound(AVPacket* pkt, std::string& failure) {
    TAudioEncoder* audio = FOut->audio.get();
    if (!audio || !FOut->video || !audio->Started())
        return true;
    const int64_t videoEnd = FOut->video->TakenEndUs();
    const int64_t graceEnd = nowUs() + kLateSoundGraceUs;
    while (nowUs() < graceEnd && audio->TakenEndUs() < videoEnd) {
        const int ret = FInput->Read(pkt);
        if (ret == AVERROR(EAGAIN)) {
            av_usleep(5000);
            continue;
        }
        if (ret < 0)
            return true;
        const bool ok = pkt->stream_index != FInput->AudioIndex() || RouteAudio(pkt, failure);
        av_packet_unref(pkt);
        if (!ok)
            return false;
    }
    return true;
}

bool TEncodeTask::DrainDecoders(std::string& failure) {
    return RouteVideo(nullptr, failure) && RouteAudio(nullptr, failure);
}

void TEncodeTask::Run(IEncodeHost& host, TTerminateInfo& result) {
    result.TaskIndex = FIndex;
    if (!FOut || !FInput) {
        result.Exception = true;
        result.ExceptionMsg = "The task has no output";
        return;
    }
    std::string failure;
    ffh::PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        failure = "Out of memory";
    FProgress.nextUs = nowUs() + std::max(10, host.ProgressIntervalMs()) * 1000LL;
    const bool stopped = pkt && !ReadLoop(host, pkt.get(), failure) && failure.empty();
    if (stopped && FInput->IsLive() && DrainQueued(pkt.get(), failure))
        AwaitLateSound(pkt.get(), failure);
    if (failure.empty())
        DrainDecoders(failure);

    // Drain the encoders into the file; after a failure only as far as that goes.
    std::string late;
    if (!FOut->muxer.WriteFailed()) {
        if (FOut->audio)
            FOut->audio->Finish(late);
        if (FOut->video && late.empty())
            FOut->video->Finish(late);
    }
    if (failure.empty())
        failure = late;
    if (!FOut->muxer.WriteTrailer(late) && failure.empty())
        failure = late;
    if (FOut->video && FOut->video->Dropped() > 0)
        av_log(ffh::LogCtx(), AV_LOG_INFO,
               "%lld frames were dropped (two frames on one time slot)\n",
               static_cast<long long>(FOut->video->Dropped()));
    ReportProgress(host, true);
    FInput.reset();
    FOut->muxer.Close();
    result.Finished = failure.empty();
    result.Exception = !failure.empty();
    result.ExceptionMsg = failure;
}

void TEncodeTask::FinishOutput() {
    if (!FOut)
        return;
    FOut->muxer.FinishFile();
    FOut.reset();
}
