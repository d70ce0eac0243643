// Frames of one size in memory of the pool's own, handed out as shared pointers so that a frame
// can go on into a packet without a copy. A frame let go (on any thread, also after the pool is
// gone) goes back to the pool for a later grab, so that the memory is made and zeroed once, not
// at every frame.
//
// Threads: Take runs on one thread at a time (the grab thread); frames may be let go anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TFramePool {
public:
    // Frames of `bytes` bytes, each followed by `padding` zero bytes; at most `maxFrames` of them
    // exist at once.
    TFramePool(std::size_t bytes, std::size_t padding, std::size_t maxFrames);
    ~TFramePool();
    TFramePool(const TFramePool&) = delete;
    TFramePool& operator=(const TFramePool&) = delete;

    // A frame nobody holds, or a new one while fewer than maxFrames exist; null when maxFrames
    // are held or no memory can be had. Its bytes are what the last holder left there.
    std::shared_ptr<std::uint8_t> Take();
    // How many frames have been made.
    std::size_t Made() const;

private:
    struct TShelf;
    std::shared_ptr<TShelf> FShelf;
    std::size_t FBytes, FPadding, FMaxFrames;
    std::size_t FMade = 0;
};
