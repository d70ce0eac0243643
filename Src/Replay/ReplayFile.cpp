#include "ReplayFile.h"

#include "FFHandles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr AVRational kUs{1, 1000000};

// The pts (microseconds) of the first video key frame, else of the first packet.
int64_t startUs(const TReplaySnapshot& snap) {
    for (const RingPacketPtr& p : snap.packets) {
        const AVPacket* pkt = p.get();
        if (snap.streams[pkt->stream_index].par->codec_type == AVMEDIA_TYPE_VIDEO &&
            (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE)
            return av_rescale_q(pkt->pts, snap.streams[pkt->stream_index].timeBase, kUs);
    }
    const AVPacket* first = snap.packets.front().get();
    const int64_t ts = first->pts != AV_NOPTS_VALUE ? first->pts : first->dts;
    return av_rescale_q(ts, snap.streams[first->stream_index].timeBase, kUs);
}

int writeAll(const TReplaySnapshot& snap, AVFormatContext* out) {
    const int64_t start = startUs(snap);
    ffh::PacketPtr owned(av_packet_alloc());
    AVPacket* pkt = owned.get();
    if (!pkt)
        return AVERROR(ENOMEM);
    int ret = 0;
    for (const RingPacketPtr& p : snap.packets) {
        const int si = p->stream_index;
        const AVRational tb = snap.streams[si].timeBase;
        const bool video = snap.streams[si].par->codec_type == AVMEDIA_TYPE_VIDEO;
        // Sound from before the first picture would play over nothing.
        if (!video && p->pts != AV_NOPTS_VALUE && av_rescale_q(p->pts, tb, kUs) < start)
            continue;
        if ((ret = av_packet_ref(pkt, p.get())) < 0)
            break;
        const int64_t shift = av_rescale_q(start, kUs, tb);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= shift;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= shift;
        av_packet_rescale_ts(pkt, tb, out->streams[si]->time_base);
        pkt->pos = -1;
        if ((ret = av_interleaved_write_frame(out, pkt)) < 0)
            break;
    }
    return ret;
}

int writeFile(const TReplaySnapshot& snap, const std::string& path, bool& created) {
    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, snap.container.c_str(), path.c_str());
    if (ret < 0)
        return ret;
    ffh::OutputCtxPtr out(raw);
    for (const TReplayStream& s : snap.streams) {
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st)
            return AVERROR(ENOMEM);
        if ((ret = avcodec_parameters_copy(st->codecpar, s.par.get())) < 0)
            return ret;
        st->codecpar->codec_tag = 0;
        st->time_base = s.timeBase;
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if ((ret = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return ret;
    created = !existed;
    AVDictionary* opts = nullptr;
    if (!std::strcmp(out->oformat->name, "mp4") || !std::strcmp(out->oformat->name, "mov"))
        av_dict_set(&opts, "movflags", "+faststart", 0);
    ret = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return ret;
    if ((ret = writeAll(snap, out.get())) < 0)
        return ret;
    if ((ret = av_write_trailer(out.get())) < 0)
        return ret;
    avio_flush(out->pb);
    if (out->pb->error < 0)
        return out->pb->error;
    return avio_closep(&out->pb);
}

} // namespace

bool WriteReplayFile(const TReplaySnapshot& snapshot, const std::string& path, std::string& err) {
    if (snapshot.packets.empty() || snapshot.streams.empty()) {
        err = "The replay holds nothing yet";
        return false;
    }
    bool created = false;
    const int ret = writeFile(snapshot, path, created);
    if (ret >= 0)
        return true;
    err = "Cannot write the replay to \"" + path + "\": " + ffh::ErrText(ret);
    if (created)
        std::remove(path.c_str());
    return false;
}
