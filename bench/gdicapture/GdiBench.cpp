// Reads the capture device for a while, as the encoder does, while the screen changes; prints
// frames delivered, lost and dropped and the grab thread's CPU time per frame.
// Usage: gdicapture_bench [seconds] [WxH] [fps]   (needs DISPLAY)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CaptureRead.h"
#include "MovingWindow.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string size = argc > 2 ? argv[2] : "320x240";
    const std::string fps = argc > 3 ? argv[3] : "15";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs DISPLAY\n");
        return 2;
    }
    av_log_set_level(AV_LOG_WARNING);

    const TMovingWindow changing; // the screen changes while the benchmark runs

    const auto r = ReadCaptureDevice(size, fps, nullptr, seconds);
    if (!r)
        return 1;
    std::printf("size %s fps %s seconds %d: delivered %lld (read %lld) lost %lld dropped %lld "
                "cpu/frame %.3f ms\n",
                size.c_str(), fps.c_str(), seconds, r->Delivered, r->Read, r->Lost, r->Dropped,
                r->Grabbed() ? double(r->GrabCpuNs) / 1e6 / double(r->Grabbed()) : 0.0);
    return 0;
}
