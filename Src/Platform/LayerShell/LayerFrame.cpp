#include "LayerFrame.h"

#include <wayland-client.h>

// The protocol names an argument "namespace", a keyword of C++.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The largest strip side a buffer is made for: far beyond any output.
constexpr int kMaxSide = 32768;

} // namespace

struct TLayerFrame::TImpl {
    struct TOutput {
        TImpl* owner = nullptr;
        wl_output* output = nullptr;
        std::uint32_t globalName = 0;
        std::string name;
    };

    struct TStrip {
        TImpl* owner = nullptr;
        TRect rect;
        wl_surface* surface = nullptr;
        zwlr_layer_surface_v1* layer = nullptr;
        bool configured = false;
        // Buffers already filled, one per colour asked for; their contents never change, so a
        // buffer the compositor still holds can be attached again.
        std::vector<std::pair<std::uint32_t, wl_buffer*>> buffers;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_callback* sync = nullptr;
    int syncRound = 0;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    std::vector<std::unique_ptr<TOutput>> outputs;
    std::vector<std::unique_ptr<TStrip>> strips;

    TState state = TState::Connecting;
    std::string error;

    bool showAsked = false;
    std::vector<TRect> pendingStrips;
    std::string outputName;
    std::uint32_t color = 0xffff0000;

    ~TImpl() {
        for (auto& s : strips)
            DestroyStrip(*s);
        for (auto& o : outputs)
            if (o->output)
                wl_output_destroy(o->output);
        if (sync)
            wl_callback_destroy(sync);
        if (layerShell)
            zwlr_layer_shell_v1_destroy(layerShell);
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    static void DestroyStrip(TStrip& s) {
        if (s.layer)
            zwlr_layer_surface_v1_destroy(s.layer);
        s.layer = nullptr;
        if (s.surface)
            wl_surface_destroy(s.surface);
        s.surface = nullptr;
        for (auto& b : s.buffers)
            wl_buffer_destroy(b.second);
        s.buffers.clear();
        s.configured = false;
    }

    void Fail(TState to, std::string why) {
        if (state == TState::Failed || state == TState::Unsupported)
            return;
        state = to;
        error = std::move(why);
    }

    // ---- globals

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<TImpl*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor) {
            self->compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm) {
            self->shm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 &&
                   !self->layerShell) {
            self->layerShell = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(
                registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 4u)));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto o = std::make_unique<TOutput>();
            o->owner = self;
            o->globalName = name;
            // Version 4 tells the output's name, by which the captured monitor is found.
            o->output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
            if (o->output) {
                wl_output_add_listener(o->output, &kOutputListener, o.get());
                self->outputs.push_back(std::move(o));
            }
        }
    }
    static void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<TImpl*>(data);
        for (auto it = self->outputs.begin(); it != self->outputs.end(); ++it) {
            if ((*it)->globalName == name) {
                // A strip on that output gets its closed event from the compositor.
                wl_output_destroy((*it)->output);
                self->outputs.erase(it);
                return;
            }
        }
    }
    static constexpr wl_registry_listener kRegistryListener = {Global, GlobalRemove};

    static void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t, const char*, const char*, std::int32_t) {
    }
    static void OutputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t,
                           std::int32_t) {}
    static void OutputDone(void*, wl_output*) {}
    static void OutputScale(void*, wl_output*, std::int32_t) {}
    static void OutputName(void* data, wl_output*, const char* name) {
        static_cast<TOutput*>(data)->name = name ? name : "";
    }
    static void OutputDescription(void*, wl_output*, const char*) {}
    static constexpr wl_output_listener kOutputListener = {
        OutputGeometry, OutputMode, OutputDone, OutputScale, OutputName, OutputDescription};

    // Two rounds: the first brings the globals (and binds them), the second the bound outputs'
    // own events.
    static void SyncDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<TImpl*>(data);
        wl_callback_destroy(callback);
        self->sync = nullptr;
        if (++self->syncRound == 1) {
            self->RequestSync();
            return;
        }
        if (!self->compositor || !self->shm) {
            self->Fail(TState::Failed, "the compositor offers no wl_compositor or wl_shm");
            return;
        }
        if (!self->layerShell) {
            self->Fail(TState::Unsupported, "the compositor offers no layer-shell protocol "
                                            "(zwlr_layer_shell_v1)");
            return;
        }
        self->state = TState::Ready;
        if (self->showAsked)
            self->MakeStrips();
    }
    static constexpr wl_callback_listener kSyncListener = {SyncDone};

    void RequestSync() {
        sync = wl_display_sync(display);
        if (sync)
            wl_callback_add_listener(sync, &kSyncListener, this);
        else
            Fail(TState::Failed, "wl_display_sync failed");
    }

    // ---- strips

    static void Configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                          std::uint32_t, std::uint32_t) {
        auto* s = static_cast<TStrip*>(data);
        // The strip keeps the size it asked for, whatever size the compositor suggests.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        s->configured = true;
        s->owner->Draw(*s);
    }
    static void Closed(void* data, zwlr_layer_surface_v1*) {
        // The output went away, or the compositor no longer shows the strip.
        DestroyStrip(*static_cast<TStrip*>(data));
    }
    static constexpr zwlr_layer_surface_v1_listener kLayerListener = {Configure, Closed};

    wl_output* FindOutput() const {
        if (outputName.empty())
            return nullptr;
        for (const auto& o : outputs)
            if (o->name == outputName)
                return o->output;
        return nullptr;
    }

    void MakeStrips() {
        wl_output* output = FindOutput();
        for (const TRect& r : pendingStrips) {
            auto s = std::make_unique<TStrip>();
            s->owner = this;
            s->rect = r;
            s->surface = wl_compositor_create_surface(compositor);
            if (!s->surface) {
                Fail(TState::Failed, "wl_compositor_create_surface failed");
                return;
            }
            // An empty input region: pointer and touch go to whatever lies below.
            wl_region* none = wl_compositor_create_region(compositor);
            if (!none) {
                DestroyStrip(*s);
                Fail(TState::Failed, "wl_compositor_create_region failed");
                return;
            }
            wl_surface_set_input_region(s->surface, none);
            wl_region_destroy(none);
            s->layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, s->surface, output,
                                                             ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                             "kestrovane-capture-frame");
            if (!s->layer) {
                DestroyStrip(*s);
                Fail(TState::Failed, "zwlr_layer_shell_v1.get_layer_surface failed");
                return;
            }
            zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s.get());
            zwlr_layer_surface_v1_set_size(s->layer, std::uint32_t(r.width),
                                           std::uint32_t(r.height));
            zwlr_layer_surface_v1_set_anchor(s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
            zwlr_layer_surface_v1_set_margin(s->layer, r.y, 0, 0, r.x);
            // Placed against the whole output, not moved aside for panels.
            zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
            zwlr_layer_surface_v1_set_keyboard_interactivity(
                s->layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
            // The first commit carries no buffer; the configure that answers it lets us draw.
            wl_surface_commit(s->surface);
            strips.push_back(std::move(s));
        }
        pendingStrips.clear();
        wl_display_flush(display);
    }

    // A buffer of w x h pixels of one colour, or null.
    wl_buffer* MakeBuffer(int w, int h, std::uint32_t argb) {
        const std::size_t stride = std::size_t(w) * 4;
        const std::size_t size = stride * std::size_t(h);
        const int fd = memfd_create("kvc-capture-frame", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        wl_buffer* buffer = nullptr;
        if (ftruncate(fd, off_t(size)) == 0) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                std::fill_n(static_cast<std::uint32_t*>(p), size / 4, argb | 0xff000000u);
                munmap(p, size);
                if (wl_shm_pool* pool = wl_shm_create_pool(shm, fd, std::int32_t(size))) {
                    buffer = wl_shm_pool_create_buffer(pool, 0, w, h, std::int32_t(stride),
                                                       WL_SHM_FORMAT_XRGB8888);
                    wl_shm_pool_destroy(pool);
                }
            }
        }
        close(fd);
        return buffer;
    }

    void Draw(TStrip& s) {
        if (!s.configured || !s.surface)
            return;
        wl_buffer* buffer = nullptr;
        for (const auto& b : s.buffers)
            if (b.first == color)
                buffer = b.second;
        if (!buffer) {
            buffer = MakeBuffer(s.rect.width, s.rect.height, color);
            if (!buffer) {
                Fail(TState::Failed, std::string("no shared-memory buffer: ") +
                                         std::strerror(errno ? errno : ENOMEM));
                return;
            }
            s.buffers.emplace_back(color, buffer);
        }
        wl_surface_attach(s.surface, buffer, 0, 0);
        wl_surface_damage(s.surface, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(s.surface);
    }
};

TLayerFrame::TLayerFrame(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TLayerFrame::~TLayerFrame() = default;

std::unique_ptr<TLayerFrame> TLayerFrame::Connect(std::string* error) {
    // libwayland would try "wayland-0" without a name; a session without one has no compositor.
    if (!std::getenv("WAYLAND_DISPLAY") && !std::getenv("WAYLAND_SOCKET")) {
        *error = "no Wayland display (WAYLAND_DISPLAY is not set)";
        return nullptr;
    }
    auto impl = std::make_unique<TImpl>();
    impl->display = wl_display_connect(nullptr);
    if (!impl->display) {
        *error = std::string("cannot connect to the Wayland display: ") + std::strerror(errno);
        return nullptr;
    }
    impl->registry = wl_display_get_registry(impl->display);
    if (!impl->registry) {
        *error = "wl_display_get_registry failed";
        return nullptr;
    }
    wl_registry_add_listener(impl->registry, &TImpl::kRegistryListener, impl.get());
    impl->RequestSync();
    if (impl->state == TState::Failed) {
        *error = impl->error;
        return nullptr;
    }
    wl_display_flush(impl->display);
    return std::unique_ptr<TLayerFrame>(new TLayerFrame(std::move(impl)));
}

int TLayerFrame::Fd() const {
    return wl_display_get_fd(FImpl->display);
}

TLayerFrame::TState TLayerFrame::Dispatch() {
    TImpl& d = *FImpl;
    if (d.state == TState::Failed)
        return d.state;
    wl_display* display = d.display;
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            break;
    }
    wl_display_flush(display);
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
        wl_display_read_events(display);
    else
        wl_display_cancel_read(display);
    wl_display_dispatch_pending(display);
    wl_display_flush(display);
    if (const int err = wl_display_get_error(display)) {
        // The strips' objects died with the connection; only the client side is left to free.
        d.Fail(TState::Failed, std::string("the Wayland connection failed: ") + std::strerror(err));
        d.state = TState::Failed;
    }
    return d.state;
}

TLayerFrame::TState TLayerFrame::State() const {
    return FImpl->state;
}

std::string TLayerFrame::Error() const {
    return FImpl->error;
}

void TLayerFrame::Show(const std::vector<TRect>& strips, const std::string& outputName,
                       std::uint32_t argb) {
    TImpl& d = *FImpl;
    if (d.showAsked)
        return;
    d.showAsked = true;
    d.outputName = outputName;
    d.color = argb;
    for (const TRect& r : strips)
        if (r.width > 0 && r.height > 0 && r.width <= kMaxSide && r.height <= kMaxSide)
            d.pendingStrips.push_back(r);
    if (d.state == TState::Ready)
        d.MakeStrips();
}

void TLayerFrame::SetColor(std::uint32_t argb) {
    TImpl& d = *FImpl;
    if (d.color == argb)
        return;
    d.color = argb;
    if (d.state != TState::Ready)
        return;
    for (auto& s : d.strips)
        d.Draw(*s);
    wl_display_flush(d.display);
}

int TLayerFrame::StripsShown() const {
    int n = 0;
    for (const auto& s : FImpl->strips)
        if (s->configured && s->surface)
            ++n;
    return n;
}
