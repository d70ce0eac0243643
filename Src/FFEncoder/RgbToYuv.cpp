#include "RgbToYuv.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

namespace {

// Below this many pixels a band's thread costs more than it saves.
constexpr long kPixelsPerBand = 1000000;

enum class TKind { None, ArgbToI420, AbgrToI420, ArgbToNv12 };

TKind kindOf(AVPixelFormat from, AVPixelFormat to) {
    // libyuv names formats by their 32-bit word, FFmpeg by their bytes in memory: libyuv's
    // "ARGB" is FFmpeg's BGRA, its "ABGR" is RGBA.
    const bool bgra = from == AV_PIX_FMT_BGRA || from == AV_PIX_FMT_BGR0;
    const bool rgba = from == AV_PIX_FMT_RGBA || from == AV_PIX_FMT_RGB0;
    if (to == AV_PIX_FMT_YUV420P)
        return bgra ? TKind::ArgbToI420 : rgba ? TKind::AbgrToI420 : TKind::None;
    if (to == AV_PIX_FMT_NV12 && bgra)
        return TKind::ArgbToNv12;
    return TKind::None;
}

// Converts rows [y0, y1) (y0 even) of the picture into the same rows of dst.
void convertBand(TKind kind, const uint8_t* data, int stride, int width, int y0, int y1,
                 AVFrame* dst) {
    const uint8_t* src = data + static_cast<ptrdiff_t>(y0) * stride;
    uint8_t* y = dst->data[0] + static_cast<ptrdiff_t>(y0) * dst->linesize[0];
    uint8_t* u = dst->data[1] + static_cast<ptrdiff_t>(y0 / 2) * dst->linesize[1];
    const int rows = y1 - y0;
    switch (kind) {
    case TKind::ArgbToI420:
    case TKind::AbgrToI420: {
        uint8_t* v = dst->data[2] + static_cast<ptrdiff_t>(y0 / 2) * dst->linesize[2];
        const auto fn = kind == TKind::ArgbToI420 ? libyuv::ARGBToI420 : libyuv::ABGRToI420;
        fn(src, stride, y, dst->linesize[0], u, dst->linesize[1], v, dst->linesize[2], width, rows);
        break;
    }
    case TKind::ArgbToNv12:
        libyuv::ARGBToNV12(src, stride, y, dst->linesize[0], u, dst->linesize[1], width, rows);
        break;
    case TKind::None:
        break;
    }
}

} // namespace

bool RgbToYuvConverts(AVPixelFormat from, AVPixelFormat to) {
    return kindOf(from, to) != TKind::None;
}

bool RgbToYuv(const uint8_t* data, int stride, int width, int height, AVPixelFormat from,
              AVFrame* dst) {
    const TKind kind = kindOf(from, static_cast<AVPixelFormat>(dst->format));
    if (kind == TKind::None || !data || width <= 0 || height <= 0 || dst->width != width ||
        dst->height != height)
        return false;
    const long pixels = static_cast<long>(width) * height;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int bands = static_cast<int>(std::clamp<long>(pixels / kPixelsPerBand, 1, cores));
    // Bands start on even rows, so that each covers whole rows of chroma.
    const int step = (height / bands + 1) & ~1;
    std::vector<std::thread> helpers;
    int y0 = 0;
    for (int b = 1; b < bands && y0 + step < height; ++b, y0 += step) {
        try {
            helpers.emplace_back(convertBand, kind, data, stride, width, y0, y0 + step, dst);
        } catch (const std::system_error&) {
            break; // no thread to be had: the rest is converted here
        }
    }
    convertBand(kind, data, stride, width, y0, height, dst);
    for (std::thread& t : helpers)
        t.join();
    return true;
}
