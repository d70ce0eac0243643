// The X11 screen source: a connection of its own, the captured window found once, and one grab
// image made at open (an MIT-SHM segment when the server offers it, client memory otherwise).
// With MIT-SHM, frames wholly on the screen are grabbed into further segments that are handed on
// as they are (grab_frame) and grabbed into again once their last holder lets go.
// Frames are read from the root window at the captured window's current position, so a window
// that moves keeps being captured and parts of it off the screen come out black.
#include "ScreenSource.h"
#include "X11Connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

namespace {

using x11conn::closeDisplay;
using x11conn::frameOf;
using x11conn::openDisplay;
using x11conn::originOf;
using x11conn::takeError;

// One shared-memory image that frames are grabbed into. Its memory stays mapped until the block
// is deleted, which needs no connection (the server lets go of the segment at XShmDetach or when
// the connection closes; the segment is marked for removal from the start).
struct TShmBlock {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    TShmBlock() = default;
    TShmBlock(const TShmBlock&) = delete;
    TShmBlock& operator=(const TShmBlock&) = delete;
    ~TShmBlock() {
        if (image) {
            image->data = nullptr;
            XDestroyImage(image); // an MIT-SHM image frees only its own structure
        }
        if (info.shmaddr)
            shmdt(info.shmaddr);
    }
};

// The blocks not held by anybody, shared with the frames handed out: a frame let go goes back
// here, or is deleted once the source is gone.
struct TBlockShelf {
    std::mutex lock;
    std::vector<std::unique_ptr<TShmBlock>> free;
    bool closed = false;
};

// The most frames in flight grabbed without a copy; beyond them frames are copied out of the
// one grab image (the capture device's real-time buffer drops frames long before).
constexpr std::size_t kMaxBlocks = 48;

class TX11ScreenSource : public IScreenSource {
public:
    ~TX11ScreenSource() override {
        releaseBlocks();
        releaseImage();
        closeDisplay(FDisplay, FBroken.load(std::memory_order_acquire));
    }

    long open(std::uint64_t window, bool client) override {
        FDisplay = openDisplay(&FBroken);
        if (!FDisplay)
            return errno ? errno : ECONNREFUSED;
        FRoot = DefaultRootWindow(FDisplay);
        const int screen = DefaultScreen(FDisplay);
        FRootWidth = DisplayWidth(FDisplay, screen);
        FRootHeight = DisplayHeight(FDisplay, screen);
        FVisual = DefaultVisual(FDisplay, screen);
        FDepth = DefaultDepth(FDisplay, screen);
        int count = 0;
        if (XPixmapFormatValues* formats = XListPixmapFormats(FDisplay, &count)) {
            for (int i = 0; i < count; ++i)
                if (formats[i].depth == FDepth)
                    FBitsPerPixel = formats[i].bits_per_pixel;
            XFree(formats);
        }
        FTarget = FRoot;
        FClient = client;
        if (window != 0) {
            Window w = Window(window);
            if (client)
                FTarget = w;
            else if (!frameOf(FDisplay, w, &FTarget))
                return failure(BadWindow);
            XWindowAttributes attr;
            if (!XGetWindowAttributes(FDisplay, FTarget, &attr))
                return failure(BadWindow);
        }
        int event = 0, error = 0;
        FHasFixes = XFixesQueryExtension(FDisplay, &event, &error);
        FHasShm = XShmQueryExtension(FDisplay);
        return 0;
    }

    int root_width() const override { return FRootWidth; }
    int root_height() const override { return FRootHeight; }
    int bits_per_pixel() const override { return FBitsPerPixel; }
    int depth() const override { return FDepth; }

    long window_size(int* width, int* height) override {
        if (FTarget == FRoot) {
            *width = FRootWidth;
            *height = FRootHeight;
            return 0;
        }
        XWindowAttributes attr;
        if (!XGetWindowAttributes(FDisplay, FTarget, &attr))
            return failure(BadWindow);
        // The frame is measured with its border, the window itself without.
        const int border = FClient ? 0 : 2 * attr.border_width;
        *width = attr.width + border;
        *height = attr.height + border;
        return 0;
    }

    long window_origin(int* x, int* y) override {
        if (FTarget == FRoot) {
            *x = *y = 0;
            return 0;
        }
        if (FBroken.load(std::memory_order_acquire))
            return EPIPE;
        if (!originOf(FDisplay, FTarget, FClient, x, y))
            return failure(BadWindow);
        return 0;
    }

    long create_image(int width, int height) override {
        if (width <= 0 || height <= 0)
            return BadValue;
        FWidth = width;
        FHeight = height;
        if (FHasShm) {
            FImage = XShmCreateImage(FDisplay, FVisual, unsigned(FDepth), ZPixmap, nullptr, &FShm,
                                     unsigned(width), unsigned(height));
            if (FImage)
                return 0;
            FHasShm = false;
            FWarning = "MIT-SHM image could not be made, frames are read with XGetImage.";
        }
        return createPlainImage();
    }

    long create_memory() override {
        if (!FImage)
            return BadAlloc;
        const size_t bytes = size_t(FImage->bytes_per_line) * size_t(FImage->height);
        if (FHasShm) {
            long err = attachSegment(bytes);
            if (!err)
                return 0;
            // A server that cannot reach our memory (remote, or refused): read frames the plain
            // way instead.
            FImage->data = nullptr;
            XDestroyImage(FImage);
            FImage = nullptr;
            FHasShm = false;
            FWarning = "MIT-SHM segment could not be attached (error " + std::to_string(err) +
                       "), frames are read with XGetImage.";
            if (long e = createPlainImage())
                return e;
        }
        FImage->data = static_cast<char*>(std::calloc(1, bytes));
        return FImage->data ? 0 : ENOMEM;
    }

    TScreenImageInfo image_info() const override {
        TScreenImageInfo info;
        if (!FImage)
            return info;
        info.type = FShmAttached ? 1 : 0;
        info.width = FImage->width;
        info.height = FImage->height;
        info.bits_per_pixel = FImage->bits_per_pixel;
        info.planes = 1;
        info.bytes_per_row = FImage->bytes_per_line;
        return info;
    }

    std::string take_warning() override { return std::exchange(FWarning, {}); }

    long grab(int x, int y) override {
        if (!FImage || !FImage->data)
            return BadAlloc;
        if (FBroken.load(std::memory_order_acquire))
            return EPIPE;
        int ox = 0, oy = 0;
        if (long e = window_origin(&ox, &oy))
            return e;
        const int gx = ox + x, gy = oy + y;
        if (gx >= 0 && gy >= 0 && gx + FWidth <= FRootWidth && gy + FHeight <= FRootHeight) {
            bool ok = FShmAttached ? XShmGetImage(FDisplay, FRoot, FImage, gx, gy, AllPlanes) != 0
                                   : XGetSubImage(FDisplay, FRoot, gx, gy, unsigned(FWidth),
                                                  unsigned(FHeight), AllPlanes, ZPixmap, FImage, 0,
                                                  0) != nullptr;
            return ok ? 0 : failure(BadMatch);
        }
        // Partly or wholly off the screen: black, with what is on the screen read into place.
        std::memset(FImage->data, 0, size_t(FImage->bytes_per_line) * size_t(FHeight));
        const int x0 = std::max(gx, 0), y0 = std::max(gy, 0);
        const int x1 = std::min(gx + FWidth, FRootWidth), y1 = std::min(gy + FHeight, FRootHeight);
        if (x1 <= x0 || y1 <= y0)
            return 0;
        if (!XGetSubImage(FDisplay, FRoot, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes,
                          ZPixmap, FImage, x0 - gx, y0 - gy))
            return failure(BadMatch);
        return 0;
    }

    std::shared_ptr<std::uint8_t> grab_frame(int x, int y, long* error) override {
        *error = 0;
        if (!FShmAttached || FBlocksOff || FBroken.load(std::memory_order_acquire))
            return nullptr;
        int ox = 0, oy = 0;
        if ((*error = window_origin(&ox, &oy)))
            return nullptr;
        const int gx = ox + x, gy = oy + y;
        if (gx < 0 || gy < 0 || gx + FWidth > FRootWidth || gy + FHeight > FRootHeight)
            return nullptr; // grab() blackens what is off the screen
        std::unique_ptr<TShmBlock> block = takeBlock();
        if (!block)
            return nullptr;
        if (!XShmGetImage(FDisplay, FRoot, block->image, gx, gy, AllPlanes)) {
            *error = failure(BadMatch);
            giveBack(FShelf, std::move(block));
            return nullptr;
        }
        auto* data = reinterpret_cast<std::uint8_t*>(block->info.shmaddr);
        TShmBlock* raw = block.release();
        try {
            return std::shared_ptr<std::uint8_t>(data, [shelf = FShelf, raw](std::uint8_t*) {
                giveBack(shelf, std::unique_ptr<TShmBlock>(raw));
            });
        } catch (const std::bad_alloc&) {
            // The deleter has run: the block is back on the shelf.
            return nullptr;
        }
    }

    const std::uint8_t* pixels() const override {
        return FImage ? reinterpret_cast<const std::uint8_t*>(FImage->data) : nullptr;
    }
    std::uint8_t* mutable_pixels() override {
        return FImage ? reinterpret_cast<std::uint8_t*>(FImage->data) : nullptr;
    }

    long cursor_available() override { return FHasFixes ? 0 : BadImplementation; }

    long get_cursor(TCursorImage* cursor) override {
        if (!FHasFixes)
            return BadImplementation;
        if (FBroken.load(std::memory_order_acquire))
            return EPIPE;
        XFixesCursorImage* image = XFixesGetCursorImage(FDisplay);
        if (!image)
            return failure(BadAlloc);
        cursor->x = image->x;
        cursor->y = image->y;
        cursor->xhot = image->xhot;
        cursor->yhot = image->yhot;
        cursor->width = image->width;
        cursor->height = image->height;
        const size_t n = size_t(image->width) * image->height;
        cursor->pixels.resize(n);
        // XFixes hands the pixels as longs, 32 bits of ARGB in each.
        for (size_t i = 0; i < n; ++i)
            cursor->pixels[i] = std::uint32_t(image->pixels[i]);
        XFree(image);
        return 0;
    }

private:
    long failure(long fallback) {
        XSync(FDisplay, False);
        long code = takeError(FDisplay);
        if (FBroken.load(std::memory_order_acquire))
            return EPIPE;
        return code ? code : fallback;
    }

    long createPlainImage() {
        FImage = XCreateImage(FDisplay, FVisual, unsigned(FDepth), ZPixmap, 0, nullptr,
                              unsigned(FWidth), unsigned(FHeight), 32, 0);
        return FImage ? 0 : BadAlloc;
    }

    long attachSegment(size_t bytes) {
        FShm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (FShm.shmid < 0)
            return errno;
        FShm.shmaddr = static_cast<char*>(shmat(FShm.shmid, nullptr, 0));
        if (FShm.shmaddr == reinterpret_cast<char*>(-1)) {
            long e = errno;
            shmctl(FShm.shmid, IPC_RMID, nullptr);
            FShm.shmaddr = nullptr;
            return e;
        }
        FShm.readOnly = False;
        takeError(FDisplay);
        bool ok = XShmAttach(FDisplay, &FShm);
        XSync(FDisplay, False);
        long e = takeError(FDisplay);
        // Marked for removal at once: the segment goes away with its last user, also when the
        // process dies.
        shmctl(FShm.shmid, IPC_RMID, nullptr);
        if (!ok || e) {
            shmdt(FShm.shmaddr);
            FShm.shmaddr = nullptr;
            return e ? e : BadAccess;
        }
        FImage->data = FShm.shmaddr;
        FShmAttached = true;
        return 0;
    }

    static void giveBack(const std::shared_ptr<TBlockShelf>& shelf,
                         std::unique_ptr<TShmBlock> block) {
        std::lock_guard lock(shelf->lock);
        if (!shelf->closed)
            shelf->free.push_back(std::move(block)); // else it is deleted here
    }

    // A free block, or a new one while there are fewer than kMaxBlocks; null when none can be
    // had (a segment that cannot be made or attached turns the blocks off for good).
    std::unique_ptr<TShmBlock> takeBlock() {
        {
            std::lock_guard lock(FShelf->lock);
            if (!FShelf->free.empty()) {
                std::unique_ptr<TShmBlock> block = std::move(FShelf->free.back());
                FShelf->free.pop_back();
                return block;
            }
        }
        if (FBlocks.size() >= kMaxBlocks)
            return nullptr;
        std::unique_ptr<TShmBlock> block = makeBlock();
        if (!block) {
            FBlocksOff = true;
            return nullptr;
        }
        FBlocks.push_back(block->info.shmseg);
        return block;
    }

    std::unique_ptr<TShmBlock> makeBlock() {
        auto block = std::make_unique<TShmBlock>();
        const size_t bytes = size_t(FImage->bytes_per_line) * size_t(FHeight);
        block->info.shmid = shmget(IPC_PRIVATE, bytes + kFramePadding, IPC_CREAT | 0600);
        if (block->info.shmid < 0)
            return nullptr;
        void* addr = shmat(block->info.shmid, nullptr, 0);
        shmctl(block->info.shmid, IPC_RMID, nullptr); // gone with its last user
        if (addr == reinterpret_cast<void*>(-1))
            return nullptr;
        block->info.shmaddr = static_cast<char*>(addr);
        block->info.readOnly = False;
        block->image =
            XShmCreateImage(FDisplay, FVisual, unsigned(FDepth), ZPixmap, block->info.shmaddr,
                            &block->info, unsigned(FWidth), unsigned(FHeight));
        if (!block->image || block->image->bytes_per_line != FImage->bytes_per_line)
            return nullptr;
        takeError(FDisplay);
        const bool ok = XShmAttach(FDisplay, &block->info);
        XSync(FDisplay, False);
        if (takeError(FDisplay) || !ok)
            return nullptr;
        return block;
    }

    // The server lets go of every block; those still held are deleted when let go.
    void releaseBlocks() {
        {
            std::lock_guard lock(FShelf->lock);
            FShelf->closed = true;
        }
        if (!FBlocks.empty() && !FBroken.load(std::memory_order_acquire)) {
            for (ShmSeg seg : FBlocks) {
                XShmSegmentInfo info{};
                info.shmseg = seg;
                XShmDetach(FDisplay, &info);
            }
            XSync(FDisplay, False);
        }
        FBlocks.clear();
        std::vector<std::unique_ptr<TShmBlock>> free;
        {
            std::lock_guard lock(FShelf->lock);
            free.swap(FShelf->free);
        }
    }

    void releaseImage() {
        if (FShmAttached) {
            if (!FBroken.load(std::memory_order_acquire)) {
                XShmDetach(FDisplay, &FShm);
                XSync(FDisplay, False);
            }
            shmdt(FShm.shmaddr);
            FShmAttached = false;
            if (FImage)
                FImage->data = nullptr;
        }
        if (FImage) {
            XDestroyImage(FImage); // frees client memory too
            FImage = nullptr;
        }
    }

    Display* FDisplay = nullptr;
    std::atomic<bool> FBroken{false};
    Window FRoot = 0;
    Window FTarget = 0;
    bool FClient = false;
    Visual* FVisual = nullptr;
    int FDepth = 0;
    int FBitsPerPixel = 0;
    int FRootWidth = 0, FRootHeight = 0;
    bool FHasFixes = false;
    bool FHasShm = false;
    bool FShmAttached = false;
    XShmSegmentInfo FShm{};
    XImage* FImage = nullptr;
    std::shared_ptr<TBlockShelf> FShelf = std::make_shared<TBlockShelf>();
    std::vector<ShmSeg> FBlocks; // the server's ids of every block made, free or held
    bool FBlocksOff = false;
    int FWidth = 0, FHeight = 0;
    std::string FWarning;
};

std::atomic<TScreenSourceFactory> g_factory{nullptr};

} // namespace

std::unique_ptr<IScreenSource> CreateX11ScreenSource() {
    return std::make_unique<TX11ScreenSource>();
}

void SetScreenSourceFactory(TScreenSourceFactory factory) {
    g_factory.store(factory, std::memory_order_release);
}

std::unique_ptr<IScreenSource> CreateScreenSource() {
    TScreenSourceFactory factory = g_factory.load(std::memory_order_acquire);
    return factory ? factory() : CreateX11ScreenSource();
}
