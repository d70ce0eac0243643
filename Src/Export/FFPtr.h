// The owners of the FFmpeg objects the export code uses, so that every exit path frees them: the
// encoder's handles, and one for the filter graphs only the export builds.
#pragma once

#include <memory>

#include "FFHandles.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace kvc::exp {

using TInputPtr = ffh::InputCtxPtr;
using TOutputPtr = ffh::OutputCtxPtr;
using TCodecPtr = ffh::CodecCtxPtr;
using TFramePtr = ffh::FramePtr;
using TPacketPtr = ffh::PacketPtr;
using TSwsPtr = ffh::SwsPtr;
using TSwrPtr = ffh::SwrPtr;
using TFifoPtr = ffh::FifoPtr;

struct TGraphCloser {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using TGraphPtr = std::unique_ptr<AVFilterGraph, TGraphCloser>;

} // namespace kvc::exp
