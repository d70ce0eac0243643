#include "GlobalHotkeys.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The lock modifiers a press may carry without changing which hotkey it is.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

std::mutex g_errorLock;
Display* g_grabbing = nullptr; // the display whose grab errors are being collected
int g_grabError = 0;
XErrorHandler g_previous = nullptr;

int collectError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_errorLock);
        if (display == g_grabbing) {
            if (!g_grabError)
                g_grabError = event->error_code;
            return 0;
        }
    }
    return g_previous ? g_previous(display, event) : 0;
}

struct TGrab {
    int keycode = 0;
    unsigned modifiers = 0;
};

} // namespace

struct TGlobalHotkeys::TImpl {
    Display* display = nullptr;
    std::mutex lock; // guards grabs against the thread's reading
    std::vector<TGrab> grabs;
    int wake[2] = {-1, -1};

    ~TImpl() {
        if (display)
            XCloseDisplay(display);
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
};

TGlobalHotkeys::TGlobalHotkeys(QObject* parent)
    : QObject(parent), FImpl(std::make_unique<TImpl>()) {
    FImpl->display = XOpenDisplay(nullptr);
    if (!FImpl->display || ::pipe2(FImpl->wake, O_CLOEXEC) != 0)
        return;
    // Repeats of a held key come as presses only, so one hold is one activation.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(FImpl->display, True, &supported);
    XSelectInput(FImpl->display, DefaultRootWindow(FImpl->display), KeyPressMask);
    FThread = std::thread(&TGlobalHotkeys::run, this);
}

TGlobalHotkeys::~TGlobalHotkeys() {
    Release();
    FStop.store(true);
    if (FImpl->wake[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = ::write(FImpl->wake[1], &b, 1);
    }
    if (FThread.joinable())
        FThread.join();
}

bool TGlobalHotkeys::ParseKey(const QString& text, QString* keysym, unsigned* modifiers) {
    unsigned mods = 0;
    QString key;
    for (const QString& rawPart : text.split('+')) {
        const QString part = rawPart.trimmed();
        const QString lower = part.toLower();
        if (lower == "ctrl" || lower == "control")
            mods |= ControlMask;
        else if (lower == "alt")
            mods |= Mod1Mask;
        else if (lower == "shift")
            mods |= ShiftMask;
        else if (lower == "super" || lower == "meta" || lower == "win")
            mods |= Mod4Mask;
        else if (!part.isEmpty() && key.isEmpty())
            key = part;
        else
            return false;
    }
    if (key.isEmpty() || XStringToKeysym(key.toLatin1().constData()) == NoSymbol)
        return false;
    *keysym = key;
    *modifiers = mods;
    return true;
}

QStringList TGlobalHotkeys::Grab(const QStringList& keys) {
    Release();
    QStringList problems;
    Display* d = FImpl->display;
    if (!d || !FThread.joinable())
        return {QStringLiteral("Hotkeys are off: the X display cannot be opened.")};
    std::lock_guard guard(FImpl->lock);
    const Window root = DefaultRootWindow(d);
    for (const QString& text : keys) {
        QString name;
        unsigned mods = 0;
        if (!ParseKey(text, &name, &mods)) {
            problems << QStringLiteral("Hotkey \"%1\" is not a key; it is not used.").arg(text);
            FImpl->grabs.push_back({});
            continue;
        }
        const int keycode = XKeysymToKeycode(d, XStringToKeysym(name.toLatin1().constData()));
        {
            std::lock_guard lock(g_errorLock);
            g_grabbing = d;
            g_grabError = 0;
        }
        XErrorHandler previous = XSetErrorHandler(collectError);
        if (previous != collectError)
            g_previous = previous;
        for (unsigned lock : kLockMasks)
            XGrabKey(d, keycode, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        int error = 0;
        {
            std::lock_guard lock(g_errorLock);
            error = g_grabError;
            g_grabbing = nullptr;
        }
        XSetErrorHandler(previous);
        if (keycode == 0 || error) {
            for (unsigned lock : kLockMasks)
                XUngrabKey(d, keycode, mods | lock, root);
            XSync(d, False);
            problems << QStringLiteral("Hotkey %1 is taken by another program; it is not used.")
                            .arg(text);
            FImpl->grabs.push_back({});
            continue;
        }
        FImpl->grabs.push_back({keycode, mods});
    }
    return problems;
}

void TGlobalHotkeys::Release() {
    Display* d = FImpl->display;
    if (!d)
        return;
    std::lock_guard guard(FImpl->lock);
    for (const TGrab& g : FImpl->grabs)
        if (g.keycode)
            for (unsigned lock : kLockMasks)
                XUngrabKey(d, g.keycode, g.modifiers | lock, DefaultRootWindow(d));
    FImpl->grabs.clear();
    XSync(d, False);
}

void TGlobalHotkeys::run() {
    Display* d = FImpl->display;
    QPointer<TGlobalHotkeys> self(this);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {FImpl->wake[0], POLLIN, 0}};
    while (!FStop.load()) {
        int index = -1;
        {
            std::lock_guard guard(FImpl->lock);
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type != KeyPress)
                    continue;
                const unsigned mods = event.xkey.state & ~(LockMask | Mod2Mask);
                for (size_t i = 0; i < FImpl->grabs.size(); ++i)
                    if (FImpl->grabs[i].keycode == int(event.xkey.keycode) &&
                        FImpl->grabs[i].modifiers == mods)
                        index = int(i);
            }
        }
        if (index >= 0)
            QMetaObject::invokeMethod(
                this,
                [self, index] {
                    if (self)
                        Q_EMIT self->Activated(index);
                },
                Qt::QueuedConnection);
        // Wakes for the X connection, the stop pipe, or at the latest after half a second.
        if (::poll(fds, 2, 500) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & (POLLHUP | POLLERR))
            break;
    }
}
