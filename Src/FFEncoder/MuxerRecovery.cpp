// The muxer's side of crash recovery: it knows the boxes of the MP4 it writes, so it tells a
// fragmented file that was never finished and finishes it.
#include "Muxer.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace {

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

bool IsUnfinishedFragmentedMp4(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const auto total = static_cast<uint64_t>(std::streamoff(file.tellg()));
    bool moof = false;
    bool mfra = false;
    uint64_t at = 0;
    // The top-level boxes, each a 32-bit size (1: a 64-bit size follows; 0: to the end of the
    // file) and a four-letter type.
    while (at + 8 <= total) {
        std::array<unsigned char, 16> head{};
        file.seekg(std::streamoff(at));
        if (!file.read(reinterpret_cast<char*>(head.data()), 8))
            break;
        uint64_t size = bigEndian(head.data(), 4);
        const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(head.data() + 8), 8))
                break;
            size = bigEndian(head.data() + 8, 8);
        } else if (size == 0) {
            size = total - at;
        }
        if (size < 8) // not a box: the file ends in a torn write
            break;
        moof |= type == "moof";
        mfra |= type == "mfra";
        if (size > total - at) // the last box, cut short (no size may carry the walk past it)
            break;
        at += size;
    }
    return moof && !mfra;
}

TRecovery RecoverInterruptedRecording(const std::string& path, std::string& err) {
    if (!IsUnfinishedFragmentedMp4(path))
        return TRecovery::NothingToDo;
    return RemuxToPlainMp4(path, TTimelineMark{}, err) ? TRecovery::Finished : TRecovery::Failed;
}
