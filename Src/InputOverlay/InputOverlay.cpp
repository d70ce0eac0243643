#include "InputOverlay.h"

#include <vector>

namespace {

// Rings of quick clicks overlap; more than this many at once add nothing.
constexpr std::size_t kMaxClicks = 16;

} // namespace

TInputOverlay::TInputOverlay(unsigned flags, const std::atomic<std::int32_t>* keys_shown)
    : FFlags(flags), FKeysShown(keys_shown) {}

bool TInputOverlay::keysOn() const {
    return (FFlags & kOverlayKeys) && (!FKeysShown || FKeysShown->load() != 0);
}

void TInputOverlay::button_pressed(std::int64_t time, TPointerButton button, int x, int y) {
    if (!(FFlags & kOverlayClicks))
        return;
    std::lock_guard lock(FLock);
    FClicks.push_back({time, button, x, y});
    while (FClicks.size() > kMaxClicks ||
           (!FClicks.empty() && time - FClicks.front().time >= kRingUs))
        FClicks.pop_front();
}

void TInputOverlay::key_pressed(std::int64_t time, const TKeyPress& key) {
    std::lock_guard lock(FLock);
    if (!keysOn()) {
        FKeys.Clear();
        return;
    }
    FKeys.Add(time, KeyLabel(key));
}

void TInputOverlay::PaintUnder(const TFrameView& frame, std::int64_t time, int origin_x,
                               int origin_y, bool pointer, int pointer_x, int pointer_y) {
    if ((FFlags & kOverlayHalo) && pointer)
        FPainter.PaintHalo(frame, pointer_x, pointer_y);
    if (!(FFlags & kOverlayClicks))
        return;
    std::vector<TClick> clicks;
    {
        std::lock_guard lock(FLock);
        clicks.assign(FClicks.begin(), FClicks.end());
    }
    for (const TClick& c : clicks)
        FPainter.PaintRing(frame, c.button, c.x - origin_x, c.y - origin_y, time - c.time);
}

void TInputOverlay::PaintOver(const TFrameView& frame, std::int64_t time) {
    if (!(FFlags & kOverlayKeys))
        return;
    std::string text;
    {
        std::lock_guard lock(FLock);
        if (keysOn())
            text = FKeys.Text(time);
    }
    FPainter.PaintKeyBox(frame, text);
}
