// The input overlay drawn into plain frames: rings of clicks where and when they belong, the
// halo around the pointer, the box of keys, and nothing at all when there is nothing to show.
#include "InputOverlay.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 320, H = 240;

// A BGRA frame with guard bytes after it, filled with one grey.
struct TFrame {
    explicit TFrame(int bpp = 32, int depth = 24, std::uint8_t fill = 0x40)
        : bytes(bpp / 8), data(std::size_t(W) * H * (bpp / 8) + 64, fill) {
        view = {data.data(), W, H, long(W) * bytes, bpp, depth};
        std::memset(data.data() + data.size() - 64, 0xa5, 64);
    }
    bool guardIntact() const {
        for (std::size_t i = data.size() - 64; i < data.size(); ++i)
            if (data[i] != 0xa5)
                return false;
        return true;
    }
    std::uint32_t rgb(int x, int y) const {
        const std::uint8_t* p = data.data() + (std::size_t(y) * W + x) * bytes;
        return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    int bytes;
    std::vector<std::uint8_t> data;
    TFrameView view;
};

struct TChange {
    int count = 0;
    double cx = 0, cy = 0, meanRadius = 0;
};

// Pixels that differ from `before`, their centre, and their mean distance from (x, y).
TChange changes(const TFrame& before, const TFrame& after, int x, int y) {
    TChange c;
    for (int yy = 0; yy < H; ++yy)
        for (int xx = 0; xx < W; ++xx)
            if (before.rgb(xx, yy) != after.rgb(xx, yy)) {
                ++c.count;
                c.cx += xx;
                c.cy += yy;
                c.meanRadius += std::hypot(xx - x, yy - y);
            }
    if (c.count) {
        c.cx /= c.count;
        c.cy /= c.count;
        c.meanRadius /= c.count;
    }
    return c;
}

void paint(TInputOverlay& overlay, TFrame& frame, std::int64_t time, bool pointer = false,
           int px = 0, int py = 0) {
    overlay.PaintUnder(frame.view, time, 0, 0, pointer, px, py);
    overlay.PaintOver(frame.view, time);
}

TEST(InputOverlay, NothingToShowChangesNoPixel) {
    const TFrame blank;
    {
        // Everything on, but no press yet and no pointer.
        TInputOverlay overlay(kOverlayHalo | kOverlayClicks | kOverlayKeys, nullptr);
        TFrame f;
        paint(overlay, f, 2000000);
        EXPECT_EQ(f.data, blank.data);
    }
    {
        // Everything off, with presses and a pointer.
        TInputOverlay overlay(0, nullptr);
        overlay.button_pressed(1000000, TPointerButton::Left, 100, 100);
        overlay.key_pressed(1000000, TKeyPress{"a", "a", 0, false});
        TFrame f;
        paint(overlay, f, 1100000, true, 100, 100);
        EXPECT_EQ(f.data, blank.data);
    }
}

TEST(InputOverlay, ClickRingIsCentredGrowsAndEndsAfterHalfASecond) {
    const std::int64_t pressed = 5000000;
    TInputOverlay overlay(kOverlayClicks, nullptr);
    // The press arrives in root coordinates; the frame starts at (40, 30) of the root.
    overlay.button_pressed(pressed, TPointerButton::Left, 140, 110);
    const TFrame blank;
    double lastRadius = 0;
    for (std::int64_t age : {0, 100000, 250000, 450000}) {
        TFrame f;
        overlay.PaintUnder(f.view, pressed + age, 40, 30, false, 0, 0);
        const TChange c = changes(blank, f, 100, 80);
        ASSERT_GT(c.count, 20) << age;
        EXPECT_NEAR(c.cx, 100, 1.0) << age;
        EXPECT_NEAR(c.cy, 80, 1.0) << age;
        EXPECT_GT(c.meanRadius, lastRadius) << age;
        lastRadius = c.meanRadius;
        // Red for the left button: the pixel on the ring right of the centre.
        const std::uint32_t p = f.rgb(100 + int(std::lround(c.meanRadius)), 80);
        EXPECT_GT(p >> 16 & 0xff, p >> 8 & 0xff) << age;
    }
    for (std::int64_t age : {-1000, 500000, 900000}) {
        TFrame f;
        overlay.PaintUnder(f.view, pressed + age, 40, 30, false, 0, 0);
        EXPECT_EQ(f.data, blank.data) << age;
    }
}

TEST(InputOverlay, EachButtonHasItsColour) {
    struct Case {
        TPointerButton button;
        int channel; // 2 red, 1 green, 0 blue: the one that dominates
    };
    for (const Case c : {Case{TPointerButton::Left, 2}, Case{TPointerButton::Middle, 1},
                         Case{TPointerButton::Right, 0}}) {
        TInputOverlay overlay(kOverlayClicks, nullptr);
        overlay.button_pressed(1000000, c.button, 160, 120);
        TFrame f(32, 24, 0);
        overlay.PaintUnder(f.view, 1000000, 0, 0, false, 0, 0);
        long sums[3] = {};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += f.data[(std::size_t(y) * W + x) * 4 + ch];
        for (int ch = 0; ch < 3; ++ch) {
            if (ch != c.channel) {
                EXPECT_GT(sums[c.channel], 2 * sums[ch]) << int(c.button) << " " << ch;
            }
        }
    }
}

TEST(InputOverlay, HaloSurroundsThePointerOnly) {
    TInputOverlay overlay(kOverlayHalo, nullptr);
    const TFrame blank;
    TFrame f;
    paint(overlay, f, 1000000, true, 60, 50);
    const TChange c = changes(blank, f, 60, 50);
    ASSERT_GT(c.count, 500);
    EXPECT_NEAR(c.cx, 60, 1.0);
    EXPECT_NEAR(c.cy, 50, 1.0);
    // Brighter at the pointer than near the edge, nothing beyond it.
    EXPECT_NE(f.rgb(60, 50), blank.rgb(60, 50));
    EXPECT_EQ(f.rgb(60 + 30, 50), blank.rgb(60 + 30, 50));
    EXPECT_EQ(f.rgb(60, 50 - 30), blank.rgb(60, 50 - 30));
    // Without a known pointer there is no halo.
    TFrame g;
    paint(overlay, g, 1000000, false, 60, 50);
    EXPECT_EQ(g.data, blank.data);
}

TEST(InputOverlay, KeysShowAsTheBoxRendersThemNearTheBottom) {
    TInputOverlay overlay(kOverlayKeys, nullptr);
    const std::int64_t t = 3000000;
    overlay.key_pressed(t, TKeyPress{"Control_L", "", kModCtrl, true});
    overlay.key_pressed(t + 1000, TKeyPress{"t", "T", kModCtrl | kModShift, false});
    TFrame f;
    paint(overlay, f, t + 100000);

    // The same box, blended on its own, gives the same pixels.
    TOverlayPainter painter;
    int bx = 0, by = 0;
    const TCursorImage& box = painter.KeyBox("Ctrl+Shift+T", W, H, &bx, &by);
    TFrame expected;
    BlendCursor(expected.data.data(), W, H, long(W) * 4, 32, 24, box, bx, by);
    EXPECT_EQ(f.data, expected.data);
    // Centred, in the lower part, with text in it (white pixels).
    EXPECT_NEAR(bx + box.width / 2.0, W / 2.0, 1.0);
    EXPECT_GT(by, H / 2);
    EXPECT_LT(by + box.height, H);
    int white = 0;
    for (int y = by; y < by + box.height; ++y)
        for (int x = bx; x < bx + box.width; ++x)
            white += (f.rgb(x, y) & 0xff) > 0xc0;
    EXPECT_GT(white, 30);
    // Another text is another picture.
    TOverlayPainter other;
    int ox = 0, oy = 0;
    EXPECT_NE(other.KeyBox("Ctrl+Shift+Y", W, H, &ox, &oy).pixels, box.pixels);

    // Gone once no key came for a while.
    TFrame later;
    paint(overlay, later, t + 1000 + kKeyShowUs + 1);
    EXPECT_EQ(later.data, TFrame().data);
}

TEST(InputOverlay, SwitchedOffKeysAreNeitherShownNorKept) {
    std::atomic<std::int32_t> shown{1};
    TInputOverlay overlay(kOverlayKeys, &shown);
    const TFrame blank;
    overlay.key_pressed(1000000, TKeyPress{"a", "a", 0, false});
    shown.store(0);
    TFrame f;
    paint(overlay, f, 1100000);
    EXPECT_EQ(f.data, blank.data);
    // Typed while off (a password, say): not shown once the keys are on again.
    overlay.key_pressed(1200000, TKeyPress{"s", "s", 0, false});
    shown.store(1);
    TFrame g;
    paint(overlay, g, 1300000);
    EXPECT_EQ(g.data, blank.data);
    overlay.key_pressed(1400000, TKeyPress{"b", "b", 0, false});
    TFrame h;
    paint(overlay, h, 1500000);
    TOverlayPainter painter;
    int bx = 0, by = 0;
    const TCursorImage& box = painter.KeyBox("b", W, H, &bx, &by);
    TFrame expected;
    BlendCursor(expected.data.data(), W, H, long(W) * 4, 32, 24, box, bx, by);
    EXPECT_EQ(h.data, expected.data);
}

TEST(InputOverlay, OtherPixelFormatsAndEdgesStayInsideTheFrame) {
    struct Case {
        int bpp, depth;
    };
    for (const Case c : {Case{32, 24}, Case{24, 24}, Case{16, 16}, Case{16, 15}}) {
        TInputOverlay overlay(kOverlayHalo | kOverlayClicks | kOverlayKeys, nullptr);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{W - 1, H - 1}, std::pair{-20, 500}})
            overlay.button_pressed(1000000, TPointerButton::Right, x, y);
        overlay.key_pressed(1000000, TKeyPress{"x", "x", 0, false});
        TFrame f(c.bpp, c.depth);
        const TFrame blank(c.bpp, c.depth);
        paint(overlay, f, 1200000, true, W - 2, 1);
        EXPECT_TRUE(f.guardIntact()) << c.bpp << "/" << c.depth;
        EXPECT_NE(f.data, blank.data) << c.bpp << "/" << c.depth;
    }
}

} // namespace
