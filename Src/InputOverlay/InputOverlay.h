// What a recording shows of the user's input: a halo around the pointer, a ring where a button
// was pressed, and the keys pressed, drawn into each frame on the grab thread. It is the sink of
// an input event source (whose thread hands it the presses) and keeps the recent ones under a
// lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "InputEvents.h"
#include "KeyLine.h"
#include "OverlayPainter.h"

// What to show ("input_overlay" flags of the capture device).
constexpr unsigned kOverlayHalo = 1;
constexpr unsigned kOverlayClicks = 2;
constexpr unsigned kOverlayKeys = 4;

class TInputOverlay : public IInputEventSink {
public:
    // `keys_shown`, when given, switches the keys on (non-zero) and off while the overlay lives;
    // keys pressed while it is off are not kept at all.
    TInputOverlay(unsigned flags, const std::atomic<std::int32_t>* keys_shown);

    unsigned flags() const { return FFlags; }

    void button_pressed(std::int64_t time, TPointerButton button, int x, int y) override;
    void key_pressed(std::int64_t time, const TKeyPress& key) override;

    // Called by the grab thread for the frame grabbed at `time` (capture clock). (origin_x,
    // origin_y) is the root position of the frame's top-left pixel. PaintUnder draws the halo
    // around the pointer at image position (pointer_x, pointer_y) when `pointer` is true, and the
    // rings; the cursor goes on top of them, then PaintOver draws the keys.
    void PaintUnder(const TFrameView& frame, std::int64_t time, int origin_x, int origin_y,
                    bool pointer, int pointer_x, int pointer_y);
    void PaintOver(const TFrameView& frame, std::int64_t time);

private:
    struct TClick {
        std::int64_t time;
        TPointerButton button;
        int x, y; // root position
    };
    bool keysOn() const;

    const unsigned FFlags;
    const std::atomic<std::int32_t>* FKeysShown;
    std::mutex FLock; // guards FClicks and FKeys
    std::deque<TClick> FClicks;
    TKeyLine FKeys;
    TOverlayPainter FPainter; // grab thread only
};
