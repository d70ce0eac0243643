#include "ReplayRing.h"

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr AVRational kUs{1, 1000000};
// Without video a new group starts this long after the one before.
constexpr int64_t kSoundGroupUs = 1000000;
// Kept beyond the seconds asked for: a save's moment lies up to this far behind the newest
// packet when the encoder has run ahead of it.
constexpr int64_t kSlackUs = 1000000;

} // namespace

TReplayRing::TReplayRing(int64_t keepUs, int64_t maxBytes)
    : FKeepUs(std::max<int64_t>(keepUs, 1)), FMaxBytes(std::max<int64_t>(maxBytes, 1)) {}

bool TReplayRing::SetStreams(const AVFormatContext* output, std::string& err) {
    std::lock_guard lock(FLock);
    FPars.clear();
    FTimeBases.clear();
    FVideo = -1;
    for (unsigned i = 0; i < output->nb_streams; ++i) {
        const AVStream* st = output->streams[i];
        CodecParPtr par(avcodec_parameters_alloc());
        if (!par || avcodec_parameters_copy(par.get(), st->codecpar) < 0) {
            err = "Out of memory";
            return false;
        }
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && FVideo < 0)
            FVideo = static_cast<int>(i);
        FPars.push_back(std::move(par));
        FTimeBases.push_back(st->time_base);
    }
    FContainer = output->oformat->name;
    FNewestByStream.assign(FPars.size(), INT64_MIN);
    FGroups.clear();
    FBytes = 0;
    FNewestUs = INT64_MIN;
    return true;
}

bool TReplayRing::Put(const AVPacket* pkt) {
    const int si = pkt->stream_index;
    RingPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), pkt) < 0)
        return false;
    {
        std::lock_guard lock(FLock);
        if (si < 0 || si >= static_cast<int>(FPars.size()))
            return true; // not a stream of the output
        const AVRational tb = FTimeBases[si];
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const int64_t us = ts == AV_NOPTS_VALUE ? FNewestUs : av_rescale_q(ts, tb, kUs);
        const int64_t dts = pkt->dts == AV_NOPTS_VALUE ? us : av_rescale_q(pkt->dts, tb, kUs);
        const int64_t duration = av_rescale_q(std::max<int64_t>(pkt->duration, 0), tb, kUs);
        try {
            if (Grouped(si)) {
                const bool starts =
                    FGroups.empty() || (FVideo >= 0 ? (pkt->flags & AV_PKT_FLAG_KEY) != 0
                                                    : us - FGroups.back().startUs >= kSoundGroupUs);
                if (starts)
                    FGroups.push_back(TGroup{us, {}});
                FGroups.back().entries.push_back(TEntry{std::move(copy), us, dts});
            } else {
                FSide.push_back(TEntry{std::move(copy), us, dts});
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        FBytes += pkt->size;
        FNewestUs = std::max(FNewestUs, us + duration);
        FNewestByStream[si] = std::max(FNewestByStream[si], dts + duration);
        TrimLocked();
    }
    FArrived.notify_all();
    return true;
}

void TReplayRing::TrimLocked() {
    // A group may go when the next one starts early enough to cover the seconds asked for, or
    // when the ring holds too much.
    while (FGroups.size() >= 2 &&
           (FGroups[1].startUs <= FNewestUs - FKeepUs - kSlackUs || FBytes > FMaxBytes)) {
        for (const TEntry& e : FGroups.front().entries)
            FBytes -= e.pkt->size;
        FGroups.pop_front();
    }
    // The other streams from the first group's time on.
    const int64_t from = FGroups.empty() ? INT64_MAX : FGroups.front().startUs;
    while (!FSide.empty() && FSide.front().us < from) {
        FBytes -= FSide.front().pkt->size;
        FSide.pop_front();
    }
}

void TReplayRing::CapturedUpTo(int64_t outputUs) {
    std::lock_guard lock(FLock);
    FCapturedUs = outputUs;
    FCapturedWallUs = av_gettime_relative();
}

int64_t TReplayRing::OutputTimeAt(int64_t nowUs) const {
    std::lock_guard lock(FLock);
    if (FCapturedUs == INT64_MIN)
        return INT64_MAX;
    return FCapturedUs + (nowUs - FCapturedWallUs);
}

bool TReplayRing::WaitForPacketsUntil(int64_t endUs, int timeoutMs) const {
    std::unique_lock lock(FLock);
    return FArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::all_of(FNewestByStream.begin(), FNewestByStream.end(),
                           [&](int64_t n) { return n >= endUs; });
    });
}

namespace {

// How many of the pictures (in decoding order) can end a file before endUs: a cut there leaves
// no picture out before the last one kept (pictures decoded after a later one, as B-frames are,
// come after it in decoding order) and none that is shown at or after endUs.
std::size_t cleanCut(const std::vector<const TReplayRing::TEntry*>& video, int64_t endUs) {
    std::vector<int64_t> laterMin(video.size() + 1, INT64_MAX);
    for (std::size_t i = video.size(); i-- > 0;)
        laterMin[i] = std::min(laterMin[i + 1], video[i]->us);
    std::size_t cut = 0;
    int64_t shownMax = INT64_MIN;
    for (std::size_t i = 0; i < video.size(); ++i) {
        shownMax = std::max(shownMax, video[i]->us);
        if (shownMax >= endUs)
            break;
        if (laterMin[i + 1] > shownMax)
            cut = i + 1;
    }
    return cut;
}

} // namespace

bool TReplayRing::Snapshot(int64_t endUs, TReplaySnapshot& out, std::string& err) const {
    std::lock_guard lock(FLock);
    out = TReplaySnapshot();
    try {
        out.container = FContainer;
        for (std::size_t i = 0; i < FPars.size(); ++i) {
            CodecParPtr par(avcodec_parameters_alloc());
            if (!par || avcodec_parameters_copy(par.get(), FPars[i].get()) < 0)
                throw std::bad_alloc();
            out.streams.push_back(TReplayStream{std::move(par), FTimeBases[i]});
        }
        // From the newest group that still starts the seconds asked for before the end, and
        // its first key frame (a group begun by the ring's first packet may have none).
        const int64_t end = endUs == INT64_MAX ? FNewestUs : endUs;
        std::size_t from = 0;
        for (std::size_t i = 1; i < FGroups.size(); ++i)
            if (FGroups[i].startUs <= end - FKeepUs)
                from = i;
        std::vector<const TEntry*> grouped;
        bool keySeen = FVideo < 0;
        for (std::size_t i = from; i < FGroups.size(); ++i)
            for (const TEntry& e : FGroups[i].entries) {
                keySeen = keySeen || (e.pkt->flags & AV_PKT_FLAG_KEY);
                if (keySeen)
                    grouped.push_back(&e);
            }
        if (FVideo >= 0)
            grouped.resize(cleanCut(grouped, end));
        else
            grouped.erase(std::remove_if(grouped.begin(), grouped.end(),
                                         [&](const TEntry* e) { return e->us >= end; }),
                          grouped.end());
        std::vector<const TEntry*> all = grouped;
        if (!grouped.empty())
            for (const TEntry& e : FSide)
                if (e.us >= grouped.front()->us && e.us < end)
                    all.push_back(&e);
        // One time line in decoding order, as a muxer wants its packets.
        std::stable_sort(all.begin(), all.end(),
                         [](const TEntry* a, const TEntry* b) { return a->dts < b->dts; });
        for (const TEntry* e : all) {
            RingPacketPtr copy(av_packet_alloc());
            if (!copy || av_packet_ref(copy.get(), e->pkt.get()) < 0)
                throw std::bad_alloc();
            out.packets.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        out = TReplaySnapshot();
        err = "Out of memory";
        return false;
    }
    if (out.packets.empty()) {
        err = "The replay holds nothing yet";
        return false;
    }
    return true;
}

void TReplayRing::Clear() {
    std::lock_guard lock(FLock);
    FGroups.clear();
    FGroups.shrink_to_fit();
    FSide.clear();
    FSide.shrink_to_fit();
    FBytes = 0;
    FNewestUs = INT64_MIN;
    std::fill(FNewestByStream.begin(), FNewestByStream.end(), INT64_MIN);
}

int64_t TReplayRing::Bytes() const {
    std::lock_guard lock(FLock);
    return FBytes;
}

int64_t TReplayRing::SpanUs() const {
    std::lock_guard lock(FLock);
    return FGroups.empty() ? 0 : FNewestUs - FGroups.front().startUs;
}

int64_t ReplayMemoryBound(int keepS, int keyIntervalS, int64_t videoBitrate, int64_t audioBitrate) {
    // An encoder keeps its average over seconds, not per group: allow half as much again.
    const int64_t seconds = std::max(keepS, 1) + std::max(keyIntervalS, 1) + kSlackUs / 1000000;
    return seconds * (videoBitrate + audioBitrate) / 8 * 3 / 2;
}
