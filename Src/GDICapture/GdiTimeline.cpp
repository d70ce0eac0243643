#include "GdiTimeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

std::int64_t TGdiTimeline::FixStart(std::int64_t at) {
    std::int64_t was = 0;
    const std::int64_t start = at != 0 ? at : 1;
    if (FTimeStart.compare_exchange_strong(was, start, std::memory_order_acq_rel))
        return start;
    return was;
}

std::int64_t TGdiTimeline::CaptureTime() const {
    const std::int64_t start = StartTime();
    return start != 0 ? FClock.now() - start : AV_NOPTS_VALUE;
}

bool TGdiTimeline::PauseRequested() const {
    return FPauseFlag && FPauseFlag->load(std::memory_order_acquire) != 0;
}

bool TGdiTimeline::TrackPause() {
    constexpr std::int64_t kEnding = -1; // one thread is moving the time line on
    const bool paused = PauseRequested();
    std::int64_t began = FPauseFrom.load(std::memory_order_acquire);
    if (paused) {
        if (began == 0) {
            const std::int64_t now = std::max<std::int64_t>(FClock.now(), 1);
            FPauseFrom.compare_exchange_strong(began, now, std::memory_order_acq_rel);
        }
        return true;
    }
    if (began == 0)
        return false;
    // Until the time line has moved on, the other thread still counts as paused.
    if (began == kEnding ||
        !FPauseFrom.compare_exchange_strong(began, kEnding, std::memory_order_acq_rel))
        return true;
    const std::int64_t now = FClock.now();
    const std::int64_t length = std::max<std::int64_t>(now - began, 0);
    // Before the first frame there is no time line yet to move.
    std::int64_t was = FTimeStart.load(std::memory_order_acquire);
    while (was != 0 &&
           !FTimeStart.compare_exchange_weak(was, was + length, std::memory_order_acq_rel)) {
    }
    FPausedTotal.fetch_add(length, std::memory_order_acq_rel);
    FPauseEnded.store(now, std::memory_order_release);
    FPauseFrom.store(0, std::memory_order_release);
    return false;
}
