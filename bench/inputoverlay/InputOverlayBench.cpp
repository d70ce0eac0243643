// The cost of drawing the user's input into the frames: reads the capture device as the encoder
// does, once with the input overlay off and once with the halo, clicks and keys on, while XTest
// moves the pointer, clicks and types the whole time in both runs; prints the grab thread's CPU
// time per frame and the process's.
// Usage: inputoverlay_bench [seconds] [WxH] [fps] [overlay ...]   (needs DISPLAY with XTest)
//        overlays as the device's "input_overlay" takes them, such as "0" or "halo+keys";
//        default: off, all on, off, all on
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "CaptureRead.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// A click every 200 ms and a key every 100 ms, the pointer moving between them.
void activity(const std::atomic<bool>& stop) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    const KeySym keys[] = {XK_h, XK_e, XK_l, XK_o, XK_space, XK_w, XK_r, XK_d};
    for (unsigned i = 0; !stop.load(); ++i) {
        XTestFakeMotionEvent(d, DefaultScreen(d), int(200 + i * 37 % 1400), int(150 + i * 23 % 700),
                             0);
        const KeyCode k = XKeysymToKeycode(d, keys[i % 8]);
        XTestFakeKeyEvent(d, k, True, 0);
        XTestFakeKeyEvent(d, k, False, 0);
        if (i % 2 == 0) {
            XTestFakeButtonEvent(d, 1 + i % 3, True, 0);
            XTestFakeButtonEvent(d, 1 + i % 3, False, 0);
        }
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XCloseDisplay(d);
}

void run(const char* overlay, int seconds, const std::string& size, const std::string& fps) {
    const auto r = ReadCaptureDevice(size, fps, overlay, seconds);
    if (!r)
        return;
    const long long grabbed = r->Grabbed();
    const double grabMs = grabbed ? double(r->GrabCpuNs) / 1e6 / double(grabbed) : 0;
    const double processMs = grabbed ? r->ProcessCpuS * 1000 / double(grabbed) : 0;
    std::printf("overlay %-18s %s at %s fps, %d s: frames %lld (dropped %lld, lost %lld), grab "
                "thread %.3f ms/frame, process %.3f ms/frame\n",
                overlay, size.c_str(), fps.c_str(), seconds, r->Delivered, r->Dropped, r->Lost,
                grabMs, processMs);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string size = argc > 2 ? argv[2] : "1920x1080";
    const std::string fps = argc > 3 ? argv[3] : "30";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs DISPLAY\n");
        return 2;
    }
    // Fonts for the box of keys come with a GUI application; the device has its own connection.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_WARNING);
    std::atomic<bool> stop{false};
    std::thread input([&] { activity(stop); });
    std::vector<std::string> overlays(argv + std::min(argc, 4), argv + argc);
    if (overlays.empty())
        overlays = {"0", "halo+clicks+keys", "0", "halo+clicks+keys"};
    for (const std::string& overlay : overlays)
        run(overlay.c_str(), seconds, size, fps);
    stop = true;
    input.join();
    return 0;
}
