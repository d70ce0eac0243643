// Clicks and keys on the private X display, sent with XTest, drawn into the capture device's
// frames: a ring centred on the click for half a second, the keys in their box, nothing once the
// keys are switched off, and not one pixel changed when the overlay is off.
#include "../gdicapture/DeviceTest.h"

#include "InputOverlay.h"

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

constexpr int kX = 100, kY = 100, kW = 320, kH = 240;

struct TShot {
    std::int64_t pts;
    std::vector<std::uint8_t> pixels;
};

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs DISPLAY (run under scripts/test-env)";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        int ev = 0, err = 0, major = 0, minor = 0, opcode = 0;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor) ||
            !XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err))
            GTEST_SKIP() << "needs XTest and XInput";
        // A black window of our own under the capture rectangle, with the keyboard's focus.
        XSetWindowAttributes attr{};
        attr.override_redirect = True;
        attr.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), kX, kY, kW, kH, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        std::this_thread::sleep_for(100ms);
        XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), kX + 120, kY + 90, 0);
        XSync(dpy, False);
        pkt = av_packet_alloc();
    }
    void TearDown() override {
        CloseAppInput(&s);
        av_packet_free(&pkt);
        if (dpy) {
            if (win)
                XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
    void open(const char* overlay, const char* flags, std::atomic<std::int32_t>* keys = nullptr) {
        std::map<std::string, std::string> options{
            {"capture_offset", std::to_string(kX) + "," + std::to_string(kY)},
            {"video_size", std::to_string(kW) + "x" + std::to_string(kH)},
            {"capture_flags", flags},
            {"framerate", "30"},
            {"input_overlay", overlay}};
        if (keys)
            options["keys_switch"] = std::to_string(reinterpret_cast<std::uintptr_t>(keys));
        ASSERT_EQ(OpenDevice("video=0", options, &s), 0);
    }
    // The next frame.
    TShot next() {
        for (int i = 0; i < 100; ++i) {
            const int r = ReadPacket(s, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            EXPECT_GT(r, 0);
            if (r <= 0)
                break;
            TShot shot{pkt->pts, std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size)};
            av_packet_unref(pkt);
            return shot;
        }
        ADD_FAILURE() << "no frame";
        return {};
    }
    // Frames until one is stamped `us` after `from` (on the device's clock).
    std::vector<TShot> framesUntil(std::int64_t from, std::int64_t us) {
        std::vector<TShot> shots;
        for (;;) {
            TShot shot = next();
            if (shot.pixels.empty())
                break;
            const bool last = shot.pts >= from + us;
            shots.push_back(std::move(shot));
            if (last)
                break;
        }
        return shots;
    }
    std::int64_t now() { return gdi_capture_time(s); }
    void click(int button) {
        XTestFakeButtonEvent(dpy, unsigned(button), True, 0);
        XTestFakeButtonEvent(dpy, unsigned(button), False, 0);
        XSync(dpy, False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, 0);
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) {
            key(KeySym(*c), true);
            key(KeySym(*c), false);
        }
        XSync(dpy, False);
    }
    // The frame `base` with the box of `text` drawn in, as the overlay draws it.
    static std::vector<std::uint8_t> withBox(const std::vector<std::uint8_t>& base,
                                             const std::string& text) {
        std::vector<std::uint8_t> out = base;
        TOverlayPainter painter;
        int x = 0, y = 0;
        const TCursorImage& box = painter.KeyBox(text, kW, kH, &x, &y);
        BlendCursor(out.data(), kW, kH, long(kW) * 4, 32, 24, box, x, y);
        return out;
    }

    Display* dpy = nullptr;
    Window win = 0;
    // The key display's switch: it must outlive the device, which TearDown closes.
    std::atomic<std::int32_t> shown{1};
    AVFormatContext* s = nullptr;
    AVPacket* pkt = nullptr;
};

struct TRing {
    int count = 0;
    double cx = 0, cy = 0;
};

// The red pixels of a left click's ring and their centre.
TRing redPixels(const std::vector<std::uint8_t>& f) {
    TRing r;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t* p = f.data() + (std::size_t(y) * kW + x) * 4;
            if (p[2] > 24 && p[2] > 2 * p[1] + 8 && p[2] > 2 * p[0] + 8) {
                ++r.count;
                r.cx += x;
                r.cy += y;
            }
        }
    if (r.count) {
        r.cx /= r.count;
        r.cy /= r.count;
    }
    return r;
}

TEST_F(X11InputTest, ClickMakesARingCentredThereForHalfASecond) {
    open("clicks", "0");
    framesUntil(0, 200000); // running
    const std::int64_t before = now();
    click(1);
    const std::int64_t after = now();
    const std::vector<TShot> shots = framesUntil(after, 1500000);
    std::int64_t first = -1;
    for (const TShot& shot : shots) {
        const TRing ring = redPixels(shot.pixels);
        if (ring.count && first < 0)
            first = shot.pts;
        if (shot.pts < before) {
            EXPECT_EQ(ring.count, 0) << shot.pts;
            continue;
        }
        if (first < 0)
            continue;
        // The press is stamped no later than the first frame that shows it, so the ring is
        // in every frame of the next 300 ms (it fades after that) and in none from 500 ms after
        // it on.
        if (shot.pts <= first + 300000) {
            EXPECT_GT(ring.count, 20) << shot.pts - first;
            EXPECT_NEAR(ring.cx, 120, 1.5) << shot.pts - first;
            EXPECT_NEAR(ring.cy, 90, 1.5) << shot.pts - first;
        } else if (shot.pts >= first + 500000) {
            EXPECT_EQ(ring.count, 0) << shot.pts - first;
        }
    }
    ASSERT_GE(first, before) << "no ring after the click";
    // However busy the machine, the press arrives within a few seconds.
    EXPECT_LE(first, after + 3000000);
}

TEST_F(X11InputTest, KeysShowInTheBoxAndNotWhileSwitchedOff) {
    open("keys", "0", &shown);
    const std::vector<std::uint8_t> blank = next().pixels;
    // Ctrl+Shift+T, then typed text.
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_t, true);
    key(XK_t, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
    type("hi");
    const std::int64_t typed = now();
    const std::vector<std::uint8_t> expected = withBox(blank, "Ctrl+Shift+T hi");
    bool found = false;
    for (const TShot& shot : framesUntil(typed, 3000000))
        if (shot.pixels == expected) {
            found = true;
            break;
        }
    EXPECT_TRUE(found) << "no frame shows \"Ctrl+Shift+T hi\" in the box";

    // Switched off: the box goes at once, and what is typed meanwhile never shows.
    shown.store(0);
    const std::int64_t off = now();
    type("secret");
    for (const TShot& shot : framesUntil(now(), 600000)) {
        if (shot.pts > off) {
            EXPECT_EQ(shot.pixels, blank) << shot.pts;
        }
    }
    shown.store(1);
    type("k");
    const std::int64_t on = now();
    const std::vector<std::uint8_t> onlyK = withBox(blank, "k");
    found = false;
    for (const TShot& shot : framesUntil(on, 3000000)) {
        if (shot.pixels == onlyK)
            found = true;
        if (shot.pts > on) {
            EXPECT_TRUE(shot.pixels == onlyK || shot.pixels == blank) << shot.pts;
        }
        if (found)
            break;
    }
    EXPECT_TRUE(found) << "no frame shows \"k\" alone";
}

TEST_F(X11InputTest, OffChangesNotOnePixel) {
    TLogCapture log;
    open("0", "cursor");
    framesUntil(0, 200000);
    const std::vector<std::uint8_t> still = next().pixels;
    click(1);
    click(3);
    type("abc");
    for (const TShot& shot : framesUntil(now(), 800000))
        EXPECT_EQ(shot.pixels, still) << shot.pts;
    EXPECT_FALSE(log.contains("Clicks and keys"));
}

} // namespace
