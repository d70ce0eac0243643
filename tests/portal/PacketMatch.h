// For tests that read the screen back through the capture device: the packet that shows a known
// picture best.
#pragma once

#include "DeviceTest.h"
#include "TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <vector>

// The video packet of the device most like `want` (BGRA, w x h), read until one reaches 40 dB or
// 20 s have passed: the compositor may still send pictures from before a window was drawn.
// Empty when no packet of that size came.
inline std::vector<uint8_t> BestMatchingPacket(AVFormatContext* s, const std::vector<uint8_t>& want,
                                               int w, int h) {
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> best;
    double bestPsnr = -1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && bestPsnr < 40) {
        QApplication::processEvents();
        const int r = ReadPacket(s, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0)
            break;
        if (pkt->size == w * h * 4) {
            std::vector<uint8_t> got(pkt->data, pkt->data + pkt->size);
            const double p = Psnr(got, want);
            if (p > bestPsnr) {
                bestPsnr = p;
                best = std::move(got);
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return best;
}
