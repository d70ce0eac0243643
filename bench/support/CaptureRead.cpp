#include "CaptureRead.h"

#include "AppInputFormat.h"
#include "BenchProcess.h"
#include "GDICapture.h"

#include <chrono>
#include <cstdio>

std::optional<TCaptureReadResult> ReadCaptureDevice(const std::string& size, const std::string& fps,
                                                    const char* overlay, int seconds) {
    register_gdicapture();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "video_size", size.c_str(), 0);
    av_dict_set(&opts, "framerate", fps.c_str(), 0);
    av_dict_set(&opts, "capture_flags", "cursor", 0);
    if (overlay)
        av_dict_set(&opts, "input_overlay", overlay, 0);
    AVFormatContext* s = nullptr;
    const int ret = OpenAppInput(FindAppInputFormat("gdicapture"), "video=0", &opts, &s);
    av_dict_free(&opts);
    if (ret < 0) {
        std::fprintf(stderr, "open failed: %d\n", ret);
        return std::nullopt;
    }
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) {
        CloseAppInput(&s);
        return std::nullopt;
    }
    TCaptureReadResult result;
    const double cpu0 = ProcessCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const int r = gdicapture_format.read_packet(s, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0)
            break;
        ++result.Read;
        av_packet_unref(pkt);
    }
    result.ProcessCpuS = ProcessCpuSeconds() - cpu0;
    const TGdiDiagnostics figures = gdi_diagnostics(s);
    result.Delivered = figures.delivered;
    result.Dropped = figures.dropped;
    result.Lost = figures.frames_lost;
    result.GrabCpuNs = figures.grab_cpu_ns;
    av_packet_free(&pkt);
    CloseAppInput(&s);
    return result;
}
