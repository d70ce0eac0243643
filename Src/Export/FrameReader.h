// Single pictures of a recording by their frame number, for showing where a cut lies. Reading
// the next few frames goes on from the last one; others seek to the key frame before them.
#pragma once

#include "FFPtr.h"
#include "SourceInfo.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kvc::exp {

struct TPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra; // width * height * 4 bytes, rows without gaps
};

class TFrameReader {
public:
    bool Open(const TSourceInfo& info, std::string& error);
    // Frame `index` scaled to fit maxWidth x maxHeight (aspect kept). False when it cannot be
    // decoded, or when `stop` (if given) is set meanwhile.
    bool Read(int index, int maxWidth, int maxHeight, TPicture& picture,
              const std::atomic<bool>* stop = nullptr);

private:
    bool Seek(int64_t pts);
    bool Convert(const AVFrame* frame, int maxWidth, int maxHeight, TPicture& picture);

    const TSourceInfo* m_info = nullptr;
    TInputPtr m_in;
    TCodecPtr m_dec;
    TPacketPtr m_pkt;
    TFramePtr m_frame;
    TSwsPtr m_sws;
    int m_stream = -1;
    int m_last = -1; // the frame read last, -1 after a seek
    bool m_eof = false;
};

} // namespace kvc::exp
