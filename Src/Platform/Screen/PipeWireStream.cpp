#include "PipeWireStream.h"

#include "PipeWireCursor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace {

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

struct TPipeWireStream::TImpl {
    TEvents events;
    bool wantCursor = false;
    bool wantCrop = false;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    std::uint32_t node = 0;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_hook registryListener{};
    bool coreHooked = false;
    bool streamHooked = false;
    bool registryHooked = false;

    // Written on the loop thread, read by grabbing threads: everything below `lock`.
    mutable std::mutex lock;
    pw_buffer* held = nullptr; // the newest buffer, kept out of the queue until a newer one
    int width = 0, height = 0;
    // The part of the held buffer that holds the picture (cropWidth 0: all of it).
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    TCursorState cursor;

    std::atomic<bool> ended{false};
    std::atomic<bool> gotFrame{false};
    std::atomic<std::uint64_t> frames{0};
    std::string endReason; // under lock

    ~TImpl() { teardown(); }

    void end(const std::string& reason) {
        {
            std::lock_guard guard(lock);
            if (ended.load())
                return;
            endReason = reason;
            ended.store(true);
        }
        if (events.Ended)
            events.Ended(reason);
    }

    void teardown() {
        if (loop)
            pw_thread_loop_lock(loop);
        // Nobody hears of the stream's end that the teardown itself causes.
        events = {};
        if (stream) {
            {
                std::lock_guard guard(lock);
                if (held) {
                    pw_stream_queue_buffer(stream, held);
                    held = nullptr;
                }
            }
            if (streamHooked)
                spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (registry) {
            if (registryHooked)
                spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            if (coreHooked)
                spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        if (loop) {
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) {
            pw_context_destroy(context);
            context = nullptr;
        }
        if (loop) {
            pw_thread_loop_destroy(loop);
            loop = nullptr;
        }
    }

    // ---- loop-thread callbacks
    static void onCoreError(void* data, std::uint32_t id, int /*seq*/, int res,
                            const char* message) {
        auto* self = static_cast<TImpl*>(data);
        if (id == PW_ID_CORE)
            self->end(std::string("PipeWire connection lost: ") + (message ? message : "") + " (" +
                      std::strerror(-res) + ")");
    }

    // The shared node going away (the portal session closed, the compositor or the portal
    // ended) ends the stream, even where the stream itself is only left without buffers.
    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<TImpl*>(data);
        if (id == self->node)
            self->end("the shared screen went away");
    }

    static void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                               const char* error) {
        auto* self = static_cast<TImpl*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->end(std::string("the screen stream failed: ") +
                      (error ? error : "unknown error"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->end("the screen stream was closed");
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<TImpl*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        {
            std::lock_guard guard(self->lock);
            self->width = int(info.size.width);
            self->height = int(info.size.height);
            self->format = info.format;
        }

        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[4];
        std::uint32_t n = 0;
        const int stride = int(info.size.width) * 4;
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * int(info.size.height)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[n++] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        if (self->wantCursor)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                         CursorMetaSize(kCursorMax, kCursorMax))));
        if (self->wantCrop)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                SPA_POD_Int(sizeof(spa_meta_region))));
        pw_stream_update_params(self->stream, params, n);
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<TImpl*>(data);
        std::lock_guard guard(self->lock);
        if (self->held == buffer)
            self->held = nullptr;
    }

    // The crop of a buffer; one without a usable crop shows its whole picture.
    static void readCrop(const spa_buffer* buf, TImpl* self) {
        const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        const bool usable = crop && crop->region.size.width > 0 && crop->region.size.height > 0 &&
                            crop->region.position.x >= 0 && crop->region.position.y >= 0;
        self->cropX = usable ? crop->region.position.x : 0;
        self->cropY = usable ? crop->region.position.y : 0;
        self->cropWidth = usable ? int(crop->region.size.width) : 0;
        self->cropHeight = usable ? int(crop->region.size.height) : 0;
    }

    static void onProcess(void* data) {
        auto* self = static_cast<TImpl*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
            if (newest)
                pw_stream_queue_buffer(self->stream, newest);
            newest = next;
        }
        if (!newest)
            return;
        spa_buffer* buf = newest->buffer;
        bool usable = buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk &&
                      buf->datas[0].chunk->size > 0 &&
                      !(buf->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        if (const auto* header = static_cast<const spa_meta_header*>(
                spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header))))
            if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)
                usable = false;
        pw_buffer* release = newest;
        {
            std::lock_guard guard(self->lock);
            if (self->wantCursor)
                ReadPipeWireCursor(buf, &self->cursor);
            if (usable) {
                release = self->held;
                self->held = newest;
                if (self->wantCrop)
                    readCrop(buf, self);
            }
        }
        if (release)
            pw_stream_queue_buffer(self->stream, release);
        if (usable) {
            self->frames.fetch_add(1, std::memory_order_relaxed);
            if (!self->gotFrame.exchange(true) && self->events.FirstFrame)
                self->events.FirstFrame();
        }
    }
};

namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &TPipeWireStream::TImpl::onCoreError;
    return e;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = &TPipeWireStream::TImpl::onGlobalRemove;
    return e;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &TPipeWireStream::TImpl::onStateChanged;
    e.param_changed = &TPipeWireStream::TImpl::onParamChanged;
    e.remove_buffer = &TPipeWireStream::TImpl::onRemoveBuffer;
    e.process = &TPipeWireStream::TImpl::onProcess;
    return e;
}();

} // namespace

TPipeWireStream::TPipeWireStream(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TPipeWireStream::~TPipeWireStream() = default;

std::unique_ptr<TPipeWireStream> TPipeWireStream::Connect(int fd, std::uint32_t node,
                                                          bool wantCursorMeta, TEvents events,
                                                          std::string* error, bool wantCrop) {
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return std::unique_ptr<TPipeWireStream>();
    };
    if (fd < 0)
        return fail("no PipeWire remote was handed out");
    initPipeWire();
    auto impl = std::make_unique<TImpl>();
    impl->events = std::move(events);
    impl->wantCursor = wantCursorMeta;
    impl->wantCrop = wantCrop;
    impl->loop = pw_thread_loop_new("kvc-screen", nullptr);
    if (!impl->loop) {
        ::close(fd);
        return fail("cannot make the PipeWire loop");
    }
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (!impl->context) {
        ::close(fd);
        return fail("cannot make the PipeWire context");
    }
    if (pw_thread_loop_start(impl->loop) < 0) {
        ::close(fd);
        return fail("cannot start the PipeWire loop");
    }

    pw_thread_loop_lock(impl->loop);
    const auto failLocked = [&](const std::string& what) {
        pw_thread_loop_unlock(impl->loop);
        return fail(what);
    };
    // The core owns the descriptor from here on, also when connecting fails.
    impl->core = pw_context_connect_fd(impl->context, fd, nullptr, 0);
    if (!impl->core)
        return failLocked(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
    pw_core_add_listener(impl->core, &impl->coreListener, &kCoreEvents, impl.get());
    impl->coreHooked = true;
    impl->node = node;
    impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
    if (impl->registry) {
        pw_registry_add_listener(impl->registry, &impl->registryListener, &kRegistryEvents,
                                 impl.get());
        impl->registryHooked = true;
    }

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    if (!props)
        return failLocked("cannot make the stream's properties");
    impl->stream = pw_stream_new(impl->core, "Kestrovane Video Capture", props);
    if (!impl->stream)
        return failLocked(std::string("cannot make the screen stream: ") + std::strerror(errno));
    pw_stream_add_listener(impl->stream, &impl->streamListener, &kStreamEvents, impl.get());
    impl->streamHooked = true;

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle sizeDefault{1920, 1080}, sizeMin{1, 1}, sizeMax{16384, 16384};
    spa_fraction rateDefault{30, 1}, rateMin{0, 1}, rateMax{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
                               SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR,
                               SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
    const int rc = pw_stream_connect(
        impl->stream, PW_DIRECTION_INPUT, node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (rc < 0)
        return failLocked(std::string("cannot connect the screen stream: ") + std::strerror(-rc));
    pw_thread_loop_unlock(impl->loop);
    return std::unique_ptr<TPipeWireStream>(new TPipeWireStream(std::move(impl)));
}

void TPipeWireStream::Size(int* width, int* height) const {
    std::lock_guard guard(FImpl->lock);
    const bool cropped = FImpl->cropWidth > 0;
    *width = cropped ? std::min(FImpl->cropWidth, FImpl->width - FImpl->cropX) : FImpl->width;
    *height = cropped ? std::min(FImpl->cropHeight, FImpl->height - FImpl->cropY) : FImpl->height;
}

bool TPipeWireStream::HasFrame() const {
    return FImpl->gotFrame.load();
}

void TPipeWireStream::End(const std::string& reason) {
    FImpl->end(reason);
}

bool TPipeWireStream::Ended() const {
    return FImpl->ended.load();
}

std::string TPipeWireStream::EndReason() const {
    std::lock_guard guard(FImpl->lock);
    return FImpl->endReason;
}

std::uint64_t TPipeWireStream::FramesReceived() const {
    return FImpl->frames.load(std::memory_order_relaxed);
}

bool TPipeWireStream::CopyRect(int x, int y, int width, int height, std::uint8_t* dst,
                               long dstStride) const {
    if (FImpl->ended.load())
        return false;
    std::lock_guard guard(FImpl->lock);
    const spa_buffer* buf = FImpl->held ? FImpl->held->buffer : nullptr;
    TSwizzle sw{};
    const bool readable = buf && SwizzleOf(FImpl->format, &sw);
    // The picture within the buffer: all of it, or its crop; (x, y) is relative to it.
    const bool cropped = FImpl->cropWidth > 0;
    const int left = cropped ? std::min(FImpl->cropX, FImpl->width) : 0;
    const int top = cropped ? std::min(FImpl->cropY, FImpl->height) : 0;
    const int right = cropped ? std::min(left + FImpl->cropWidth, FImpl->width) : FImpl->width;
    const int bottom = cropped ? std::min(top + FImpl->cropHeight, FImpl->height) : FImpl->height;
    x += left;
    y += top;
    // The part of the rectangle that lies on the picture.
    const int x0 = readable ? std::clamp(x, left, right) : 0;
    const int y0 = readable ? std::clamp(y, top, bottom) : 0;
    const int x1 = readable ? std::clamp(x + width, left, right) : 0;
    const int y1 = readable ? std::clamp(y + height, top, bottom) : 0;
    if (x1 - x0 < width || y1 - y0 < height)
        for (int row = 0; row < height; ++row)
            std::memset(dst + std::ptrdiff_t(row) * dstStride, 0, std::size_t(width) * 4);
    if (x1 <= x0 || y1 <= y0)
        return true;
    const spa_data& d = buf->datas[0];
    const long stride = d.chunk->stride > 0 ? d.chunk->stride : long(FImpl->width) * 4;
    const auto* base = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    const std::size_t available = d.maxsize > d.chunk->offset ? d.maxsize - d.chunk->offset : 0;
    for (int row = y0; row < y1; ++row) {
        const std::size_t begin = std::size_t(row) * std::size_t(stride) + std::size_t(x0) * 4;
        const std::size_t count = std::size_t(x1 - x0) * 4;
        if (begin + count > available)
            break; // a short buffer: the rest stays black
        const std::uint8_t* src = base + begin;
        std::uint8_t* out = dst + std::ptrdiff_t(row - y) * dstStride + std::ptrdiff_t(x0 - x) * 4;
        if (sw.b == 0 && sw.g == 1 && sw.r == 2) {
            std::memcpy(out, src, count);
        } else {
            for (int i = 0; i < x1 - x0; ++i) {
                const std::uint8_t* p = src + i * 4;
                std::uint8_t* q = out + i * 4;
                q[0] = p[sw.b];
                q[1] = p[sw.g];
                q[2] = p[sw.r];
                q[3] = 255;
            }
        }
    }
    return true;
}

bool TPipeWireStream::Cursor(TCursorImage* cursor) const {
    std::lock_guard guard(FImpl->lock);
    const TCursorState& c = FImpl->cursor;
    if (!c.known)
        return false;
    cursor->x = c.x;
    cursor->y = c.y;
    cursor->xhot = c.xhot;
    cursor->yhot = c.yhot;
    cursor->hidden = !c.visible || c.width <= 0;
    cursor->width = c.width;
    cursor->height = c.height;
    cursor->pixels = c.pixels;
    return true;
}
