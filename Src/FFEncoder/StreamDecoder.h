// A decoder for one input stream that cannot be used as it comes (anything but packed raw video
// and PCM). A packet the decoder refuses for now (EAGAIN) is kept and sent again once the frames
// it waits to hand out have been taken; at the end of the input the decoder is drained.
#pragma once

#include <functional>
#include <string>

#include "FFHandles.h"

class TStreamDecoder {
public:
    // Called with every decoded frame; false stops decoding with the reason in err.
    using TFrameSink = std::function<bool(AVFrame* frame, std::string& err)>;

    // False with the reason in err.
    bool Open(const AVStream* st, int index, std::string& err);
    const AVCodecContext* Context() const { return FCtx.get(); }

    // Decodes the packet (null: the end of the input, drains the decoder) and hands out every
    // frame it yields. A packet the decoder rejects is logged and skipped.
    bool Decode(const AVPacket* pkt, const TFrameSink& sink, std::string& err);

private:
    bool ReceiveAll(const TFrameSink& sink, bool& gotAny, std::string& err);

    ffh::CodecCtxPtr FCtx;
    ffh::FramePtr FFrame;
    bool FDrained = false;
};
