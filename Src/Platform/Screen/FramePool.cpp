#include "FramePool.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// The frames nobody holds, shared with the frames handed out: a frame let go comes back here,
// or is freed when the pool is gone.
struct TFramePool::TShelf {
    std::mutex lock;
    std::vector<std::unique_ptr<std::uint8_t[]>> free;
    bool closed = false;
};

// Throws std::bad_alloc when not even the shelf can be made.
TFramePool::TFramePool(std::size_t bytes, std::size_t padding, std::size_t maxFrames)
    : FShelf(std::make_shared<TShelf>()), FBytes(bytes), FPadding(padding), FMaxFrames(maxFrames) {
    FShelf->free.reserve(maxFrames);
}

TFramePool::~TFramePool() {
    std::lock_guard guard(FShelf->lock);
    FShelf->closed = true;
    FShelf->free.clear();
}

std::size_t TFramePool::Made() const {
    return FMade;
}

std::shared_ptr<std::uint8_t> TFramePool::Take() {
    std::unique_ptr<std::uint8_t[]> frame;
    {
        std::lock_guard guard(FShelf->lock);
        if (!FShelf->free.empty()) {
            frame = std::move(FShelf->free.back());
            FShelf->free.pop_back();
        }
    }
    if (!frame) {
        if (FMade >= FMaxFrames)
            return nullptr;
        frame.reset(new (std::nothrow) std::uint8_t[FBytes + FPadding]);
        if (!frame)
            return nullptr;
        std::memset(frame.get() + FBytes, 0, FPadding);
        ++FMade;
    }
    std::uint8_t* data = frame.get();
    std::uint8_t* raw = frame.release();
    try {
        // A frame let go goes back on the shelf; once the pool is gone it is freed instead.
        return std::shared_ptr<std::uint8_t>(data, [shelf = FShelf, raw](std::uint8_t*) {
            std::unique_ptr<std::uint8_t[]> back(raw);
            std::lock_guard guard(shelf->lock);
            if (!shelf->closed)
                shelf->free.push_back(std::move(back)); // room for every frame is reserved
        });
    } catch (const std::bad_alloc&) {
        return nullptr; // the deleter has run: the frame is back on the shelf
    }
}
