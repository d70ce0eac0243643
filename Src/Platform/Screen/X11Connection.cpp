// X connections of the screen sources: X errors recorded per connection instead of ending the
// process, a lost connection that ends the recording and not the process, and where a window and
// its window-manager frame are on the root.
#include "X11Connection.h"

#include <atomic>
#include <mutex>

#include "ScreenSource.h"

namespace {

// X errors on our connections are recorded instead of ending the process; errors on other
// connections go to the handler that was there before.
std::mutex g_errorLock;
struct TErrorSlot {
    Display* display = nullptr;
    int code = 0;
};
TErrorSlot g_errors[16];
XErrorHandler g_previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_errorLock);
        for (TErrorSlot& slot : g_errors)
            if (slot.display == display) {
                if (!slot.code)
                    slot.code = event->error_code;
                return 0;
            }
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

// Xlib's default handler of a lost connection ends the process before the connection's exit
// handler is asked. This one returns, so that each connection's exit handler decides: ours
// mark the connection broken, others keep Xlib's default exit.
int returnFromIOError(Display*) {
    return 0;
}

void watchDisplay(Display* display) {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previousHandler = XSetErrorHandler(recordError);
        XSetIOErrorHandler(returnFromIOError);
    });
    std::lock_guard lock(g_errorLock);
    for (TErrorSlot& slot : g_errors)
        if (!slot.display) {
            slot.display = display;
            slot.code = 0;
            return;
        }
}

void unwatchDisplay(Display* display) {
    std::lock_guard lock(g_errorLock);
    for (TErrorSlot& slot : g_errors)
        if (slot.display == display)
            slot = TErrorSlot{};
}

// A lost connection must end the recording, not the process: the exit handler returns, and the
// connection is then only good for closing.
void onIOError(Display*, void* user) {
    static_cast<std::atomic<bool>*>(user)->store(true, std::memory_order_release);
}

} // namespace

namespace x11conn {

// The first error recorded on the connection since the last call, 0 if none.
int takeError(Display* display) {
    std::lock_guard lock(g_errorLock);
    for (TErrorSlot& slot : g_errors)
        if (slot.display == display) {
            int code = slot.code;
            slot.code = 0;
            return code;
        }
    return 0;
}

Display* openDisplay(std::atomic<bool>* broken) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    watchDisplay(display);
    XSetIOErrorExitHandler(display, onIOError, broken);
    return display;
}

// A lost connection is not closed: XCloseDisplay on it can wait for ever for the lock of the
// request that met the loss. Its memory and socket are left to the end of the process.
void closeDisplay(Display* display, bool broken) {
    if (!display)
        return;
    if (!broken)
        XCloseDisplay(display);
    unwatchDisplay(display);
}

// The window-manager frame around a window: its ancestor that is a child of the root (the
// window itself when it is a child of the root).
bool frameOf(Display* display, Window window, Window* frame) {
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == root || parent == 0) {
            *frame = current;
            return true;
        }
        current = parent;
    }
    return false;
}

// Root position of a window's outer top-left corner (inside its border for `inner`).
bool originOf(Display* display, Window window, bool inner, int* x, int* y) {
    Window child = 0;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rx, &ry, &child))
        return false;
    if (!inner) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(display, window, &attr))
            return false;
        rx -= attr.border_width;
        ry -= attr.border_width;
    }
    *x = rx;
    *y = ry;
    return true;
}

} // namespace x11conn

bool QueryWindowOrigin(std::uint64_t window, bool client, int* x, int* y) {
    static std::mutex lock;
    static Display* display = nullptr;
    static std::atomic<bool> broken{false};
    static Window lastWindow = 0, lastFrame = 0;
    std::lock_guard guard(lock);
    if (broken.load()) {
        x11conn::closeDisplay(display, true);
        display = nullptr;
        broken.store(false);
    }
    if (!display) {
        display = x11conn::openDisplay(&broken);
        if (!display)
            return false;
    }
    Window target = Window(window);
    if (!client) {
        // The frame rarely changes; look it up again only for another window or when the
        // cached one fails.
        if (target != lastWindow) {
            if (!x11conn::frameOf(display, target, &lastFrame)) {
                lastWindow = 0;
                x11conn::takeError(display);
                return false;
            }
            lastWindow = target;
        }
        target = lastFrame;
    }
    bool ok = x11conn::originOf(display, target, client, x, y);
    if (!ok) {
        lastWindow = 0;
        x11conn::takeError(display);
    }
    return ok;
}
