#include "Muxer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavutil/time.h>
}

TMuxer::~TMuxer() {
    if (!FCreated)
        return;
    FCtx.reset();
    std::remove(FPath.c_str());
}

bool TMuxer::Create(const TOutputSettings& settings, std::string& err) {
    AVFormatContext* ctx = nullptr;
    const int ret = avformat_alloc_output_context2(
        &ctx, nullptr, settings.container.empty() ? nullptr : settings.container.c_str(),
        settings.path.c_str());
    if (ret < 0 || !ctx) {
        err = "Cannot choose a container for \"" + settings.path + "\": " + ffh::ErrText(ret);
        return false;
    }
    FCtx.reset(ctx);
    FPath = settings.path;
    const char* name = ctx->oformat->name;
    FFragmented =
        !std::strcmp(name, "mp4") || !std::strcmp(name, "mov") || !std::strcmp(name, "ipod");
    FMatroska = !std::strcmp(name, "matroska");
    return true;
}

int TMuxer::AddStream(const AVCodecContext* enc, std::string& err) {
    AVStream* st = avformat_new_stream(FCtx.get(), nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, enc) < 0) {
        err = "Out of memory";
        return -1;
    }
    st->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        st->avg_frame_rate = enc->framerate;
    return st->index;
}

bool TMuxer::Open(std::string& err) {
    if (FSink)
        return FSink->SetStreams(FCtx.get(), err);
    int ret = avio_open(&FCtx->pb, FPath.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        err = "Cannot create the file \"" + FPath + "\": " + ffh::ErrText(ret);
        return false;
    }
    FCreated = true;
    ffh::TDict opts;
    if (FFragmented) {
        // A moov first, then a fragment every half second, whether or not a key frame begins
        // it (key frames come many seconds apart): a process that dies leaves a file that
        // plays up to about its last second.
        av_dict_set(opts.Slot(), "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(opts.Slot(), "frag_duration", "500000", 0);
    } else if (FMatroska) {
        // A cluster reaches the file when it is closed: every half second, as the fragments.
        av_dict_set(opts.Slot(), "cluster_time_limit", "500", 0);
    }
    ret = avformat_write_header(FCtx.get(), opts.Slot());
    if (ret < 0) {
        err = "Cannot write the header of \"" + FPath + "\": " + ffh::ErrText(ret);
        return false;
    }
    avio_flush(FCtx->pb);
    FLastFlushUs = av_gettime_relative();
    return true;
}

bool TMuxer::Write(AVPacket* pkt, int stream, AVRational encTimeBase, std::string& err) {
    if (FWriteFailed) {
        av_packet_unref(pkt);
        return true;
    }
    av_packet_rescale_ts(pkt, encTimeBase, FCtx->streams[stream]->time_base);
    pkt->stream_index = stream;
    if (FSink) {
        const bool kept = FSink->Put(pkt);
        av_packet_unref(pkt);
        if (!kept) {
            FWriteFailed = true;
            err = "Out of memory for the encoded packets";
        }
        return kept;
    }
    // Writing fragments without an edit list puts the first packet of each stream at 0 and
    // moves all others by the first packet's offset; the second packet of the first stream keeps
    // that offset, so the rewrite can undo it.
    if (FPackets < 2 && pkt->dts != AV_NOPTS_VALUE &&
        (FMark.stream < 0 || FMark.stream == stream)) {
        FMark = TTimelineMark{
            stream, FPackets,
            av_rescale_q(pkt->dts, FCtx->streams[stream]->time_base, ffh::kMicroseconds)};
        ++FPackets;
    }
    const int ret = av_interleaved_write_frame(FCtx.get(), pkt);
    if (ret < 0) {
        FWriteFailed = true;
        err = "Cannot write to \"" + FPath + "\": " + ffh::ErrText(ret);
        return false;
    }
    return true;
}

bool TMuxer::FlushNow(int64_t nowUs, std::string& err) {
    if (FSink || FWriteFailed || nowUs - FLastFlushUs < 500000)
        return true;
    FLastFlushUs = nowUs;
    avio_flush(FCtx->pb);
    if (FCtx->pb->error < 0) {
        FWriteFailed = true;
        err = "Cannot write to \"" + FPath + "\": " + ffh::ErrText(FCtx->pb->error);
        return false;
    }
    return true;
}

int64_t TMuxer::BytesWritten() const {
    return FCtx && FCtx->pb ? std::max<int64_t>(0, avio_tell(FCtx->pb)) : 0;
}

bool TMuxer::WriteTrailer(std::string& err) {
    const int ret = FWriteFailed || FSink ? 0 : av_write_trailer(FCtx.get());
    if (ret < 0)
        err = "Cannot finish \"" + FPath + "\": " + ffh::ErrText(ret);
    return ret >= 0;
}

void TMuxer::Close() {
    FCtx.reset();
    FCreated = false; // the file is kept, whatever it holds
}

void TMuxer::FinishFile() {
    if (!FFragmented || FSink)
        return;
    std::string err;
    if (!RemuxToPlainMp4(FPath, FPackets == 2 ? FMark : TTimelineMark{}, err))
        av_log(ffh::LogCtx(), AV_LOG_WARNING, "The recording stays a fragmented MP4: %s\n",
               err.c_str());
}

namespace {

// Writes a packet read from in's stream si to out, moved shiftUs earlier.
int writeCopy(AVFormatContext* in, AVFormatContext* out, const std::vector<int>& map, int si,
              AVPacket* pkt, int64_t shiftUs) {
    if (shiftUs != 0) {
        const int64_t shift = av_rescale_q(shiftUs, ffh::kMicroseconds, in->streams[si]->time_base);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= shift;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= shift;
    }
    av_packet_rescale_ts(pkt, in->streams[si]->time_base, out->streams[map[si]]->time_base);
    pkt->stream_index = map[si];
    pkt->pos = -1;
    return av_interleaved_write_frame(out, pkt);
}

// Copies the packets of in's video and sound streams into out, all moved shiftUs earlier. The
// fragmented file put the first packet of each stream at 0 and stretched it to the second; it
// goes back to one packet's length before the second, where it was written.
int copyPackets(AVFormatContext* in, AVFormatContext* out, const std::vector<int>& map,
                int64_t shiftUs) {
    ffh::PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return AVERROR(ENOMEM);
    std::vector<ffh::PacketPtr> first(map.size());
    std::vector<int> seen(map.size(), 0);
    for (;;) {
        int ret = av_read_frame(in, pkt.get());
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return ret;
        const int si = pkt->stream_index;
        // A packet cut short where a failed write ended the file would only make decoders
        // complain at the very end.
        if (si < 0 || si >= static_cast<int>(map.size()) || map[si] < 0 ||
            (pkt->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (seen[si]++ == 0) {
            first[si].reset(av_packet_alloc());
            if (!first[si])
                return AVERROR(ENOMEM);
            av_packet_move_ref(first[si].get(), pkt.get());
            continue;
        }
        if (AVPacket* head = first[si].get()) {
            if (head->dts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->duration > 0 &&
                pkt->dts - pkt->duration > head->dts) {
                const int64_t moved = pkt->dts - pkt->duration - head->dts;
                head->dts += moved;
                if (head->pts != AV_NOPTS_VALUE)
                    head->pts += moved;
                head->duration = pkt->duration;
            }
            ret = writeCopy(in, out, map, si, head, shiftUs);
            first[si].reset();
            if (ret < 0)
                return ret;
        }
        if ((ret = writeCopy(in, out, map, si, pkt.get(), shiftUs)) < 0)
            return ret;
    }
    // A stream of one packet keeps it where it is.
    for (size_t si = 0; si < first.size(); ++si)
        if (first[si])
            if (int ret = writeCopy(in, out, map, int(si), first[si].get(), shiftUs); ret < 0)
                return ret;
    return 0;
}

int openInput(const std::string& path, ffh::InputCtxPtr& in) {
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0)
        return ret;
    in.reset(raw);
    return avformat_find_stream_info(in.get(), nullptr);
}

// How far the fragmented file moved the marked packet from its original decoding time (0 when
// the file has no such packet).
int markShiftUs(const std::string& path, const TTimelineMark& mark, int64_t* shiftUs) {
    *shiftUs = 0;
    if (mark.stream < 0)
        return 0;
    ffh::InputCtxPtr in;
    int ret = openInput(path, in);
    if (ret < 0)
        return ret;
    if (mark.stream >= static_cast<int>(in->nb_streams))
        return 0;
    ffh::PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return AVERROR(ENOMEM);
    for (int seen = 0; (ret = av_read_frame(in.get(), pkt.get())) >= 0;) {
        const bool found = pkt->stream_index == mark.stream && seen++ == mark.packetIndex;
        if (found && pkt->dts != AV_NOPTS_VALUE)
            *shiftUs =
                av_rescale_q(pkt->dts, in->streams[mark.stream]->time_base, ffh::kMicroseconds) -
                mark.dtsUs;
        av_packet_unref(pkt.get());
        if (found)
            return 0;
    }
    return ret == AVERROR_EOF ? 0 : ret;
}

int remux(const std::string& path, const std::string& tmp, const TTimelineMark& mark) {
    int64_t shiftUs = 0;
    int ret = markShiftUs(path, mark, &shiftUs);
    if (ret < 0)
        return ret;
    ffh::InputCtxPtr in;
    if ((ret = openInput(path, in)) < 0)
        return ret;
    AVFormatContext* raw = nullptr;
    if ((ret = avformat_alloc_output_context2(&raw, nullptr, "mp4", tmp.c_str())) < 0)
        return ret;
    ffh::OutputCtxPtr out(raw);
    std::vector<int> map;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVMediaType type = in->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            map.push_back(-1);
            continue;
        }
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st)
            return AVERROR(ENOMEM);
        if ((ret = avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar)) < 0)
            return ret;
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
        map.push_back(st->index);
    }
    if ((ret = avio_open(&out->pb, tmp.c_str(), AVIO_FLAG_WRITE)) < 0)
        return ret;
    ffh::TDict opts;
    av_dict_set(opts.Slot(), "movflags", "+faststart", 0);
    if ((ret = avformat_write_header(out.get(), opts.Slot())) < 0)
        return ret;
    if ((ret = copyPackets(in.get(), out.get(), map, shiftUs)) < 0)
        return ret;
    if ((ret = av_write_trailer(out.get())) < 0)
        return ret;
    return avio_closep(&out->pb);
}

} // namespace

bool RemuxToPlainMp4(const std::string& path, const TTimelineMark& mark, std::string& err) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string tmp = (p.parent_path() / ("." + p.filename().string() + ".remux")).string();
    const int ret = remux(path, tmp, mark);
    if (ret < 0) {
        err = ffh::ErrText(ret);
        std::remove(tmp.c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        err = ec.message();
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
