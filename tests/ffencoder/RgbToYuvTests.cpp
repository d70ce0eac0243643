// The fast RGB to 4:2:0 conversion: every supported pair against the general scaler's exact
// 4:4:4 result, averaged over each 2x2 block for the chroma; sizes that split into bands, odd
// sizes and padded rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "FFHandles.h"
#include "RgbToYuv.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// A picture with smooth gradients and hard edges, rows padded to `stride` bytes.
std::vector<uint8_t> pattern(int w, int h, int stride) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y) * stride + x * 4];
            const bool edge = ((x / 7) + (y / 5)) % 2;
            p[0] = static_cast<uint8_t>(edge ? 250 : x * 3);
            p[1] = static_cast<uint8_t>(edge ? 10 : y * 5);
            p[2] = static_cast<uint8_t>((x + y) * 2);
            p[3] = 255;
        }
    return px;
}

ffh::FramePtr frame(AVPixelFormat fmt, int w, int h) {
    ffh::FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// The exact 4:4:4 conversion of the same picture by the general scaler.
ffh::FramePtr reference(const std::vector<uint8_t>& px, int stride, int w, int h,
                        AVPixelFormat from) {
    ffh::FramePtr yuv = frame(AV_PIX_FMT_YUV444P, w, h);
    SwsContext* sws =
        sws_getContext(w, h, from, w, h, AV_PIX_FMT_YUV444P,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const uint8_t* src[1] = {px.data()};
    sws_scale(sws, src, &stride, 0, h, yuv->data, yuv->linesize);
    sws_freeContext(sws);
    return yuv;
}

struct TCase {
    AVPixelFormat from, to;
    int width, height, pad; // pad: bytes after each row
};

TEST(RgbToYuv, MatchesTheExactConversionAveragedPerBlock) {
    const TCase cases[] = {
        {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 64, 48, 0},
        {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, 33, 17, 12}, // odd size, padded rows
        {AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P, 40, 30, 0},
        {AV_PIX_FMT_RGB0, AV_PIX_FMT_YUV420P, 40, 31, 4},
        {AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, 66, 42, 0},
        {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 2001, 1999, 8}, // converted in bands
        {AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12, 2560, 1441, 0},    // bands, odd height
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.from)) + " to " + av_get_pix_fmt_name(c.to) +
                     " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const int stride = c.width * 4 + c.pad;
        const std::vector<uint8_t> px = pattern(c.width, c.height, stride);
        ffh::FramePtr out = frame(c.to, c.width, c.height);
        ASSERT_TRUE(RgbToYuvConverts(c.from, c.to));
        ASSERT_TRUE(RgbToYuv(px.data(), stride, c.width, c.height, c.from, out.get()));
        const ffh::FramePtr ref = reference(px, stride, c.width, c.height, c.from);

        int worstY = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                worstY = std::max(worstY, std::abs(out->data[0][y * out->linesize[0] + x] -
                                                   ref->data[0][y * ref->linesize[0] + x]));
        EXPECT_LE(worstY, 1);

        const bool nv12 = c.to == AV_PIX_FMT_NV12;
        double worstC = 0;
        for (int y = 0; y < (c.height + 1) / 2; ++y)
            for (int x = 0; x < (c.width + 1) / 2; ++x)
                for (int p = 1; p <= 2; ++p) {
                    double sum = 0;
                    int n = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int yy = std::min(2 * y + dy, c.height - 1);
                            const int xx = std::min(2 * x + dx, c.width - 1);
                            sum += ref->data[p][yy * ref->linesize[p] + xx];
                            ++n;
                        }
                    const int got = nv12 ? out->data[1][y * out->linesize[1] + 2 * x + (p - 1)]
                                         : out->data[p][y * out->linesize[p] + x];
                    worstC = std::max(worstC, std::abs(got - sum / n));
                }
        EXPECT_LE(worstC, 2.5);
    }
}

TEST(RgbToYuv, RefusesWhatItDoesNotConvert) {
    std::vector<uint8_t> px(16 * 16 * 4, 0);
    ffh::FramePtr yuv = frame(AV_PIX_FMT_YUV420P, 16, 16);
    ffh::FramePtr nv12 = frame(AV_PIX_FMT_NV12, 16, 16);
    ffh::FramePtr y444 = frame(AV_PIX_FMT_YUV444P, 16, 16);
    EXPECT_FALSE(RgbToYuv(px.data(), 64, 16, 16, AV_PIX_FMT_RGB24, yuv.get()));
    EXPECT_FALSE(RgbToYuv(px.data(), 64, 16, 16, AV_PIX_FMT_RGBA, nv12.get()));
    EXPECT_FALSE(RgbToYuv(px.data(), 64, 16, 16, AV_PIX_FMT_BGRA, y444.get()));
    EXPECT_FALSE(RgbToYuv(px.data(), 64, 16, 14, AV_PIX_FMT_BGRA, yuv.get())) << "other size";
    EXPECT_FALSE(RgbToYuv(nullptr, 64, 16, 16, AV_PIX_FMT_BGRA, yuv.get()));
}

} // namespace
