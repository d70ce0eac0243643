// The screen source of a Wayland session: the monitor that the desktop portal shares, read from
// the PipeWire stream that the portal session keeps open for the run. It offers the same
// operations as the X11 source; a window cannot be captured (a Wayland client cannot name other
// programs' windows) other than the one window the desktop shares on request (kPortalWindowId),
// and the picture is the monitor or that window in its own pixels.
//
// Each frame is copied once, from the stream's newest buffer into memory of a frame pool that
// goes on into the packet as it is. The stream's buffers themselves are not handed on: the
// compositor sends a buffer only when the screen changes, the one held stands for every frame
// until then, and the cursor is drawn into each frame.
#include "PortalScreenSource.h"

#include "FramePool.h"
#include "PipeWireStream.h"
#include "PortalScreenCast.h"

#include <cerrno>
#include <new>
#include <vector>

namespace {

// X's BadWindow, which the device reports for a window it cannot capture.
constexpr long kBadWindow = 3;
// The most frames in flight in pool memory; beyond them frames are copied out of the one grab
// image (the capture device's real-time buffer drops frames long before).
constexpr std::size_t kMaxPoolFrames = 48;

class TPortalScreenSource : public IScreenSource {
public:
    long open(std::uint64_t window, bool /*client*/) override {
        if (window != 0 && window != kPortalWindowId)
            return kBadWindow;
        FStream = PortalStream(&FCursorInPicture, window == kPortalWindowId
                                                      ? TPortalScreenCast::kSourceWindow
                                                      : TPortalScreenCast::kSourceMonitor);
        if (!FStream || FStream->Ended())
            return ENODEV;
        FStream->Size(&FRootWidth, &FRootHeight);
        return 0;
    }

    int root_width() const override { return FRootWidth; }
    int root_height() const override { return FRootHeight; }
    int bits_per_pixel() const override { return 32; }
    int depth() const override { return 24; }

    long window_size(int* width, int* height) override {
        *width = FRootWidth;
        *height = FRootHeight;
        return 0;
    }

    long window_origin(int* x, int* y) override {
        *x = *y = 0;
        return 0;
    }

    long create_image(int width, int height) override {
        if (width <= 0 || height <= 0)
            return EINVAL;
        FWidth = width;
        FHeight = height;
        return 0;
    }

    long create_memory() override {
        try {
            const std::size_t bytes = std::size_t(FWidth) * std::size_t(FHeight) * 4;
            FPixels.assign(bytes, 0);
            FPool = std::make_unique<TFramePool>(bytes, kFramePadding, kMaxPoolFrames);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        return 0;
    }

    TScreenImageInfo image_info() const override {
        TScreenImageInfo info;
        info.type = 0;
        info.width = FWidth;
        info.height = FHeight;
        info.bits_per_pixel = 32;
        info.bytes_per_row = long(FWidth) * 4;
        return info;
    }

    long grab(int x, int y) override {
        if (!FStream->CopyRect(x, y, FWidth, FHeight, FPixels.data(), long(FWidth) * 4))
            return EPIPE;
        return 0;
    }

    std::shared_ptr<std::uint8_t> grab_frame(int x, int y, long* error) override {
        *error = 0;
        std::shared_ptr<std::uint8_t> frame = FPool ? FPool->Take() : nullptr;
        if (!frame)
            return nullptr; // grab() serves
        if (!FStream->CopyRect(x, y, FWidth, FHeight, frame.get(), long(FWidth) * 4)) {
            *error = EPIPE;
            return nullptr;
        }
        return frame;
    }

    const std::uint8_t* pixels() const override { return FPixels.data(); }
    std::uint8_t* mutable_pixels() override { return FPixels.data(); }

    long cursor_available() override { return 0; }

    long get_cursor(TCursorImage* cursor) override {
        if (!FStream->Cursor(cursor))
            cursor->hidden = true; // no pointer seen yet
        return 0;
    }

    bool cursor_in_picture() const override { return FCursorInPicture; }

private:
    std::shared_ptr<TPipeWireStream> FStream;
    bool FCursorInPicture = false;
    int FRootWidth = 0, FRootHeight = 0;
    int FWidth = 0, FHeight = 0;
    std::vector<std::uint8_t> FPixels;
    std::unique_ptr<TFramePool> FPool;
};

} // namespace

std::unique_ptr<IScreenSource> CreatePortalScreenSource() {
    return std::make_unique<TPortalScreenSource>();
}
