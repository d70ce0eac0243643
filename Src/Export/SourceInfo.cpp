#include "SourceInfo.h"

#include "FFPtr.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavutil/error.h>
}

namespace kvc::exp {

double TSourceInfo::FrameTimeS(int i) const {
    if (framePts.empty())
        return 0;
    i = std::clamp(i, 0, FrameCount() - 1);
    return static_cast<double>(framePts[static_cast<size_t>(i)] - framePts.front()) * timeBaseNum /
           timeBaseDen;
}

int64_t TSourceInfo::FrameEndPts(int i) const {
    if (framePts.empty())
        return 0;
    i = std::clamp(i, 0, FrameCount() - 1);
    const auto at = static_cast<size_t>(i);
    if (at + 1 < framePts.size())
        return framePts[at + 1];
    // The last frame lasts as long as the one before it, or one frame at the nominal rate.
    int64_t step = at > 0 ? framePts[at] - framePts[at - 1] : 0;
    if (step <= 0 && fps > 0)
        step = std::max<int64_t>(1, std::llround(timeBaseDen / (fps * timeBaseNum)));
    return framePts[at] + std::max<int64_t>(step, 1);
}

double TSourceInfo::FrameEndS(int i) const {
    if (framePts.empty())
        return 0;
    return static_cast<double>(FrameEndPts(i) - framePts.front()) * timeBaseNum / timeBaseDen;
}

int TSourceInfo::FrameAt(double seconds) const {
    if (framePts.empty())
        return 0;
    const double pts = framePts.front() + seconds * timeBaseDen / timeBaseNum;
    const auto it = std::upper_bound(framePts.begin(), framePts.end(),
                                     static_cast<int64_t>(std::floor(pts + 1e-6)));
    return std::clamp(static_cast<int>(it - framePts.begin()) - 1, 0, FrameCount() - 1);
}

bool ProbeRecording(const std::string& path, TSourceInfo& info, std::string& error,
                    const std::atomic<bool>* cancel) {
    info = TSourceInfo{};
    info.path = path;
    const std::string quoted = "\"" + std::filesystem::path(path).filename().string() + "\"";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "The recording " + quoted + " no longer exists.";
        return false;
    }
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "The file " + quoted + " cannot be read as a recording (" + ffh::ErrText(r) + ").";
        return false;
    }
    TInputPtr ic(raw);
    r = avformat_find_stream_info(ic.get(), nullptr);
    if (r < 0) {
        error = "The file " + quoted + " cannot be read as a recording (" + ffh::ErrText(r) + ").";
        return false;
    }
    const int v = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) {
        error = "The file " + quoted + " holds no picture to cut or convert.";
        return false;
    }
    const AVStream* vs = ic->streams[v];
    const AVCodecParameters* vp = vs->codecpar;
    info.width = vp->width;
    info.height = vp->height;
    info.timeBaseNum = vs->time_base.num;
    info.timeBaseDen = vs->time_base.den;
    info.videoCodec = avcodec_get_name(vp->codec_id);
    info.videoBitRate = vp->bit_rate;
    const AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    info.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (!avcodec_find_decoder(vp->codec_id) || info.width <= 0 || info.height <= 0) {
        error = "The picture of " + quoted + " cannot be decoded.";
        return false;
    }
    const int a = av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
    if (a >= 0 && avcodec_find_decoder(ic->streams[a]->codecpar->codec_id)) {
        const AVCodecParameters* ap = ic->streams[a]->codecpar;
        info.hasAudio = true;
        info.audioCodec = avcodec_get_name(ap->codec_id);
        info.sampleRate = ap->sample_rate;
        info.channels = ap->ch_layout.nb_channels;
        info.audioBitRate = ap->bit_rate;
    }
    // The container to write again: the one the file's name says, else the one it was read as.
    const AVOutputFormat* of = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!of)
        of = av_guess_format(ic->iformat->name, nullptr, nullptr);
    info.muxer = of ? of->name : "matroska";

    TPacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        error = "Out of memory.";
        return false;
    }
    while ((r = av_read_frame(ic.get(), pkt.get())) >= 0) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            error.clear();
            return false;
        }
        if (pkt->stream_index == v) {
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_DISCARD))
                info.framePts.push_back(ts);
        }
        av_packet_unref(pkt.get());
    }
    std::sort(info.framePts.begin(), info.framePts.end());
    info.framePts.erase(std::unique(info.framePts.begin(), info.framePts.end()),
                        info.framePts.end());
    if (info.framePts.empty()) {
        error = "The file " + quoted + " holds no frames; it may not be finished yet.";
        return false;
    }
    if (info.fps <= 0 && info.framePts.size() > 1) {
        const double span = static_cast<double>(info.framePts.back() - info.framePts.front()) *
                            info.timeBaseNum / info.timeBaseDen;
        info.fps = span > 0 ? (info.framePts.size() - 1) / span : 0;
    }
    return true;
}

} // namespace kvc::exp
