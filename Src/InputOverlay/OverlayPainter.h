// Draws the pointer's halo, the rings of clicks and the box of keys into a grabbed frame, in
// place (BGRA, BGR24, RGB565 or RGB555 pixels). Pure: it knows nothing of the screen, so that
// tests can check what it draws on plain buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InputEvents.h"
#include "ScreenSource.h"

struct TFrameView {
    std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    long bytes_per_row = 0;
    int bits_per_pixel = 32;
    int depth = 24;
};

// How long a click's ring grows and fades.
constexpr std::int64_t kRingUs = 500000;

class TOverlayPainter {
public:
    TOverlayPainter();
    ~TOverlayPainter();
    TOverlayPainter(const TOverlayPainter&) = delete;
    TOverlayPainter& operator=(const TOverlayPainter&) = delete;

    // A soft halo centred on (x, y).
    void PaintHalo(const TFrameView& frame, int x, int y);
    // The ring of a click at (x, y), `age_us` after it; nothing outside [0, kRingUs).
    void PaintRing(const TFrameView& frame, TPointerButton button, int x, int y,
                   std::int64_t age_us);
    // The box with `text` (UTF-8) centred near the bottom of the frame; nothing for an empty
    // text. Text needs a running QGuiApplication (for its fonts); without one only the box is
    // drawn.
    void PaintKeyBox(const TFrameView& frame, const std::string& text);

    // The key box's sprite and where its top-left corner goes in a frame of that size (for
    // tests that compare a frame with the expected rendering).
    const TCursorImage& KeyBox(const std::string& text, int frame_width, int frame_height, int* x,
                               int* y);

    // Ring colours, 0xRRGGBB.
    static std::uint32_t RingColour(TPointerButton button);

private:
    void blend(const TFrameView& frame, const TCursorImage& sprite, int x, int y);

    TCursorImage FHalo;
    TCursorImage FRing; // reused between frames
    struct TFont;       // the box's font and its metrics, made once for a size
    std::unique_ptr<TFont> FFont;
    TCursorImage FBox;
    std::string FBoxText;
    int FBoxFrameWidth = 0, FBoxFrameHeight = 0;
};
