// kvc_vpointer: a pointer device that lives as long as this process, for tests on a Wayland
// desktop with no input devices (sway on the headless backend). It is a client of the wlroots
// virtual-pointer protocol and takes one command a line on stdin:
//   move X Y   the pointer to (X, Y) in output pixels (absolute motion over the output)
//   down, up   press, release the left button; click does both
//   wheel N    N steps of the vertical wheel; positive scrolls down, as wl_pointer counts (Qt
//              reports it as a negative angleDelta)
//   quit       ends, as the end of the input does
// It prints "ready" once the device exists and "ok" once a command has reached the compositor
// (a display round trip), so that a test can wait for each step; "error <reason>" for a line it
// cannot carry out, after which it reads on. Exit status 0 at the end of the input or quit, 1
// when the compositor is gone or lacks the protocol, 2 for a bad command line.
// Usage: kvc_vpointer [--size WxH]   extent of absolute motion, default the first output's mode
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <auto Fn> struct Deleter {
    template <typename T> void operator()(T* p) const { Fn(p); }
};
using DisplayPtr = std::unique_ptr<wl_display, Deleter<wl_display_disconnect>>;
using RegistryPtr = std::unique_ptr<wl_registry, Deleter<wl_registry_destroy>>;
using SeatPtr = std::unique_ptr<wl_seat, Deleter<wl_seat_destroy>>;
using OutputPtr = std::unique_ptr<wl_output, Deleter<wl_output_destroy>>;
using ManagerPtr = std::unique_ptr<zwlr_virtual_pointer_manager_v1,
                                   Deleter<zwlr_virtual_pointer_manager_v1_destroy>>;
using PointerPtr =
    std::unique_ptr<zwlr_virtual_pointer_v1, Deleter<zwlr_virtual_pointer_v1_destroy>>;

// One wheel step in wl_pointer's axis units, as libinput reports a mouse wheel click.
constexpr double kWheelStep = 15.0;

struct Globals {
    SeatPtr seat;
    OutputPtr output;
    ManagerPtr manager;
    std::uint32_t managerVersion = 0;
    std::int32_t modeWidth = 0;
    std::int32_t modeHeight = 0;
};

std::uint32_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto* g = static_cast<Globals*>(data);
        g->modeWidth = width;
        g->modeHeight = height;
    }
}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, std::int32_t) {}
void OutputName(void*, wl_output*, const char*) {}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone,
                                            OutputScale,    OutputName, OutputDescription};

void RegistryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    const std::string_view iface(interface);
    if (iface == wl_seat_interface.name && !g->seat) {
        g->seat.reset(
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    } else if (iface == wl_output_interface.name && !g->output) {
        g->output.reset(static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u))));
        if (g->output)
            wl_output_add_listener(g->output.get(), &kOutputListener, g);
    } else if (iface == zwlr_virtual_pointer_manager_v1_interface.name && !g->manager) {
        g->managerVersion = std::min(version, 2u);
        g->manager.reset(static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, g->managerVersion)));
    }
}
void RegistryGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

template <typename T> std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class VirtualPointer {
public:
    VirtualPointer(wl_display* display, zwlr_virtual_pointer_v1* pointer, std::uint32_t width,
                   std::uint32_t height)
        : display_(display), pointer_(pointer), width_(width), height_(height) {}

    enum class Result { Done, Quit, Error, Lost };

    // Carries out one command line; on Error, *reason says why.
    Result Run(std::string_view line, std::string* reason) {
        const std::vector<std::string_view> w = SplitWords(line);
        if (w.empty())
            return Fail(reason, "empty command");
        const std::string_view cmd = w[0];
        if (cmd == "quit" && w.size() == 1)
            return Result::Quit;
        if (cmd == "move" && w.size() == 3) {
            const auto x = ParseNumber<std::uint32_t>(w[1]);
            const auto y = ParseNumber<std::uint32_t>(w[2]);
            if (!x || !y || *x >= width_ || *y >= height_)
                return Fail(reason, "position outside the output");
            zwlr_virtual_pointer_v1_motion_absolute(pointer_, NowMs(), *x, *y, width_, height_);
            zwlr_virtual_pointer_v1_frame(pointer_);
        } else if ((cmd == "down" || cmd == "up") && w.size() == 1) {
            Button(cmd == "down");
        } else if (cmd == "click" && w.size() == 1) {
            Button(true);
            Button(false);
        } else if (cmd == "wheel" && w.size() == 2) {
            const auto steps = ParseNumber<std::int32_t>(w[1]);
            if (!steps || *steps == 0 || *steps > 100 || *steps < -100)
                return Fail(reason, "wheel needs a step count from -100 to 100, not 0");
            zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(
                pointer_, NowMs(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                wl_fixed_from_double(kWheelStep * *steps), *steps);
            zwlr_virtual_pointer_v1_frame(pointer_);
        } else {
            return Fail(reason, "unknown command");
        }
        return wl_display_roundtrip(display_) < 0 ? Result::Lost : Result::Done;
    }

private:
    static Result Fail(std::string* reason, const char* text) {
        *reason = text;
        return Result::Error;
    }
    void Button(bool pressed) {
        zwlr_virtual_pointer_v1_button(pointer_, NowMs(), BTN_LEFT,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                               : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    wl_display* display_;
    zwlr_virtual_pointer_v1* pointer_;
    std::uint32_t width_;
    std::uint32_t height_;
};

bool ParseSize(std::string_view text, std::uint32_t* w, std::uint32_t* h) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    const auto pw = ParseNumber<std::uint32_t>(text.substr(0, x));
    const auto ph = ParseNumber<std::uint32_t>(text.substr(x + 1));
    if (!pw || !ph || *pw == 0 || *ph == 0)
        return false;
    *w = *pw;
    *h = *ph;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (argc == 3 && std::string_view(argv[1]) == "--size") {
        if (!ParseSize(argv[2], &width, &height)) {
            std::fprintf(stderr, "kvc_vpointer: --size takes WIDTHxHEIGHT\n");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: kvc_vpointer [--size WxH]\n");
        return 2;
    }

    DisplayPtr display(wl_display_connect(nullptr));
    if (!display) {
        std::fprintf(stderr, "kvc_vpointer: cannot connect to the Wayland display: %s\n",
                     std::strerror(errno));
        return 1;
    }
    Globals g;
    RegistryPtr registry(wl_display_get_registry(display.get()));
    if (!registry) {
        std::fprintf(stderr, "kvc_vpointer: out of memory\n");
        return 1;
    }
    wl_registry_add_listener(registry.get(), &kRegistryListener, &g);
    // The first round trip announces the globals, the second the output's modes.
    if (wl_display_roundtrip(display.get()) < 0 || wl_display_roundtrip(display.get()) < 0) {
        std::fprintf(stderr, "kvc_vpointer: lost the Wayland display\n");
        return 1;
    }
    if (!g.manager) {
        std::fprintf(stderr, "kvc_vpointer: the compositor offers no virtual pointers "
                             "(zwlr_virtual_pointer_manager_v1)\n");
        return 1;
    }
    if (width == 0) {
        if (g.modeWidth <= 0 || g.modeHeight <= 0) {
            std::fprintf(stderr, "kvc_vpointer: no output with a current mode; pass --size\n");
            return 1;
        }
        width = static_cast<std::uint32_t>(g.modeWidth);
        height = static_cast<std::uint32_t>(g.modeHeight);
    }

    // Mapped to the output when the compositor can, so that absolute motion is in its pixels
    // whatever the layout.
    PointerPtr pointer(g.managerVersion >= 2 && g.output
                           ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                                 g.manager.get(), g.seat.get(), g.output.get())
                           : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager.get(),
                                                                                    g.seat.get()));
    if (!pointer || wl_display_roundtrip(display.get()) < 0) {
        std::fprintf(stderr, "kvc_vpointer: cannot create the virtual pointer\n");
        return 1;
    }
    VirtualPointer vp(display.get(), pointer.get(), width, height);
    Say("ready");

    // Reads commands while watching the display, so that a compositor that goes away ends this
    // process instead of leaving it waiting on its input.
    std::string pending;
    char buf[4096];
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display.get()), POLLIN, 0}};
    for (;;) {
        if (wl_display_flush(display.get()) < 0 && errno != EAGAIN) {
            std::fprintf(stderr, "kvc_vpointer: lost the Wayland display\n");
            return 1;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("kvc_vpointer: poll");
            return 1;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (wl_display_dispatch(display.get()) < 0) {
                std::fprintf(stderr, "kvc_vpointer: lost the Wayland display\n");
                return 1;
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0; // end of input
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::string reason;
            switch (vp.Run(line, &reason)) {
            case VirtualPointer::Result::Done:
                Say("ok");
                break;
            case VirtualPointer::Result::Quit:
                return 0;
            case VirtualPointer::Result::Error:
                std::printf("error %s\n", reason.c_str());
                std::fflush(stdout);
                break;
            case VirtualPointer::Result::Lost:
                std::fprintf(stderr, "kvc_vpointer: lost the Wayland display\n");
                return 1;
            }
        }
    }
}
