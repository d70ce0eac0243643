// Same-size conversion of packed 32-bit RGB (what an X screen delivers) into 4:2:0 YUV with
// libyuv: several times faster than the general scaler, and each chroma sample is the average of
// its 2x2 pixels rather than one of them. Large pictures are converted in bands of rows, one per
// core, on threads that live for the one conversion.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// True when RgbToYuv converts `from` into `to` (BGRA/BGR0/RGBA/RGB0 into YUV420P, BGRA/BGR0
// into NV12).
bool RgbToYuvConverts(AVPixelFormat from, AVPixelFormat to);

// Converts the packed picture (one plane: `data` with rows of `stride` bytes, `width` x
// `height`) into `dst`, a frame of the same size in a format RgbToYuvConverts accepts. False
// when it does not (nothing is written then).
bool RgbToYuv(const uint8_t* data, int stride, int width, int height, AVPixelFormat from,
              AVFrame* dst);
