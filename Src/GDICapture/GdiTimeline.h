// The capture device's time line: when the reader started, where pts 0 lies on the capture
// clock, and the pauses left out of it.
//
// Threads: every method may be called from any thread (the open/close thread, the reader, the
// grab thread and the sound capture threads); all state is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "Clock.h"

class TGdiTimeline {
public:
    // pauseFlag: the caller's pause flag (non-zero = paused), or null for none.
    TGdiTimeline(IClock& clock, const std::atomic<std::int32_t>* pauseFlag)
        : FClock(clock), FPauseFlag(pauseFlag) {}
    TGdiTimeline(const TGdiTimeline&) = delete;
    TGdiTimeline& operator=(const TGdiTimeline&) = delete;

    IClock& Clock() const { return FClock; }

    // The reader asked for the first packet; true for the first call only.
    bool Start() { return !FStarted.exchange(true, std::memory_order_acq_rel); }
    bool Started() const { return FStarted.load(std::memory_order_acquire); }

    // Capture-clock time of pts 0, 0 before the first frame (or, without video, the first kept
    // sound).
    std::int64_t StartTime() const { return FTimeStart.load(std::memory_order_acquire); }
    // Fixes pts 0 at `at` (made at least 1) unless it is fixed already; returns the time in force.
    std::int64_t FixStart(std::int64_t at);
    // The pts a frame grabbed now would get, AV_NOPTS_VALUE before the start.
    std::int64_t CaptureTime() const;

    // True when the caller's pause flag is set.
    bool PauseRequested() const;
    // True while paused. Called by the grab thread and the sound callbacks: the first to see a
    // pause begin notes the time; the first to see it end moves the start on by its length, so
    // that the recording goes on where it stopped.
    bool TrackPause();
    // How long all pauses lasted, and when the last one ended (capture clock, 0 = none yet).
    std::int64_t PausedTotal() const { return FPausedTotal.load(std::memory_order_acquire); }
    std::int64_t PauseEnded() const { return FPauseEnded.load(std::memory_order_acquire); }

private:
    IClock& FClock;
    const std::atomic<std::int32_t>* const FPauseFlag;
    std::atomic<bool> FStarted{false};
    std::atomic<std::int64_t> FTimeStart{0};
    std::atomic<std::int64_t> FPauseFrom{0}; // when the current pause began; 0 = none
    std::atomic<std::int64_t> FPauseEnded{0};
    std::atomic<std::int64_t> FPausedTotal{0};
};
