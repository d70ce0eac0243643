// The video side: opening the screen source, the video stream and frame window, the real-time
// buffer check and the grab thread.
#include <cmath>
#include <cstring>
#include <ctime>

#include "GDICapture.h"
#include "InputOverlay.h"
#include "ScreenSource.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/mem.h>
}

int gdi_open_screen(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    std::unique_ptr<IScreenSource> source = CreateScreenSource();
    IScreenSource* src = source.get();
    ctx->source_hdc = source.release(); // the teardown releases it from here on
    if (long e = src->open(ctx->window_handle, ctx->client != 0)) {
        av_log(s, AV_LOG_ERROR, "Could not get window DC: GetDC() or GetWindowDC() error %li.\n",
               e);
        return AVERROR(EIO);
    }
    const int horzres = src->root_width();
    const int vertres = src->root_height();
    int width = 0, height = 0;
    if (long e = src->window_size(&width, &height)) {
        av_log(s, AV_LOG_ERROR, "Could not get window DC: GetDC() or GetWindowDC() error %li.\n",
               e);
        return AVERROR(EIO);
    }
    if (ctx->requested_width > 0)
        width = ctx->requested_width;
    if (ctx->requested_height > 0)
        height = ctx->requested_height;
    if (ctx->x_off + width > horzres)
        width = horzres - ctx->x_off;
    if (ctx->y_off + height > vertres)
        height = vertres - ctx->y_off;
    ctx->width = width;
    ctx->height = height;
    ctx->bpp = src->bits_per_pixel();
    if (width < 0 || height < 0 || ctx->bpp % 8 != 0) {
        av_log(s, AV_LOG_ERROR, "Invalid properties, aborting.\n");
        return AVERROR(EIO);
    }
    if (long e = src->create_image(width, height)) {
        av_log(s, AV_LOG_ERROR, "CreateCompatibleDC() error %li\n", e);
        return AVERROR(EIO);
    }
    if (long e = src->create_memory()) {
        av_log(s, AV_LOG_ERROR, "CreateCompatibleBitmap() error %li\n", e);
        return AVERROR(EIO);
    }
    const std::string warning = src->take_warning();
    if (!warning.empty())
        av_log(s, AV_LOG_WARNING, "%s\n", warning.c_str());
    const TScreenImageInfo info = src->image_info();
    av_log(s, AV_LOG_DEBUG,
           "Using Bitmap type %li, size %lix%lix%i, %i planes of width %li bytes\n", info.type,
           info.width, info.height, info.bits_per_pixel, info.planes, info.bytes_per_row);
    switch (ctx->bpp) {
    case 8:
        ctx->pix_fmt = AV_PIX_FMT_PAL8;
        break;
    case 16:
        ctx->pix_fmt = src->depth() == 15 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB565LE;
        break;
    case 24:
        ctx->pix_fmt = AV_PIX_FMT_BGR24;
        break;
    case 32:
        ctx->pix_fmt = AV_PIX_FMT_BGRA;
        break;
    default:
        av_log(s, AV_LOG_ERROR, "image depth %i not supported ... aborting\n", ctx->bpp);
        return AVERROR(EIO);
    }
    // Packets carry tightly packed rows, as raw video readers expect.
    ctx->bmp_size = width * (ctx->bpp / 8) * height;
    gdi_open_input_overlay(s);
    ctx->ScreenThread = new TScreenThread(s);
    return 0;
}

int gdi_add_video_stream(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    st->id = 0;
    ctx->screen_st_idx = st->index;
    const AVRational rate = ctx->requested_framerate;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = ctx->width;
    par->height = ctx->height;
    par->format = ctx->pix_fmt;
    par->bit_rate = std::llround(double(ctx->bmp_size) * rate.num / rate.den * 8);
    s->bit_rate += par->bit_rate;
    st->r_frame_rate = rate;
    st->avg_frame_rate = rate;
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;

    if (ctx->show_frame) {
        if (IFrameWindowFactory* factory = FrameWindowFactory()) {
            TFrameWindowInfo info;
            info.window_handle = ctx->window_handle;
            info.client = ctx->client;
            info.x_off = ctx->x_off;
            info.y_off = ctx->y_off;
            info.width = ctx->width;
            info.height = ctx->height;
            ctx->FrameState =
                new std::shared_ptr<TFrameWindowState>(std::make_shared<TFrameWindowState>());
            ctx->FrameForm = factory->create(info, *ctx->FrameState);
        }
    }
    av_log(s, AV_LOG_INFO, "ready for screen capturing %ix%ix%i at (%i,%i)\n", ctx->width,
           ctx->height, ctx->bpp, ctx->x_off, ctx->y_off);
    return 0;
}

namespace {

std::int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void addCounter(std::int64_t& field, std::int64_t n) {
    std::atomic_ref<std::int64_t>(field).fetch_add(n, std::memory_order_relaxed);
}

// Skipped frame slots are logged at most this often.
constexpr std::int64_t kReportEveryUs = 1000000;

void logLost(AVFormatContext* s, std::int64_t lost) {
    av_log(s, AV_LOG_INFO,
           "We lost %lld frames. It might be caused by paused or bad performance or frame rate is "
           "too high.\n",
           static_cast<long long>(lost));
}

// Longest single sleep of the grab thread, so that a stop is noticed quickly at low rates.
constexpr std::int64_t kMaxSleepUs = 20000;
constexpr std::int64_t kPollUs = 10000;

} // namespace

TScreenThread::TScreenThread(AVFormatContext* s) : ctx(static_cast<Tgdi_capture*>(s->priv_data)) {
    FThread = std::thread(&TScreenThread::Execute, this);
}

TScreenThread::~TScreenThread() {
    terminate();
    if (FThread.joinable())
        FThread.join();
}

void TScreenThread::Execute() {
    AVFormatContext* s = ctx->s;
    IClock& clock = *ctx->clock;
    const AVRational rate = ctx->requested_framerate;
    const double interval = double(rate.den) / rate.num; // seconds
    const std::int64_t intervalUs = std::llround(interval * 1000000);

    while (!gdi_load(ctx->Started) && !terminated())
        clock.sleep(kPollUs);

    auto running = [this] { return !terminated() && !gdi_load(ctx->Stoped); };
    std::int64_t pausedSeen = 0;
    // Skipped frame slots go into the log once a second at most, with their count since the
    // last line; what is left is logged when the thread ends.
    std::int64_t lostUnreported = 0;
    std::int64_t lostReportedAt = INT64_MIN;
    while (running()) {
        if (gdi_track_pause(ctx)) {
            clock.sleep(kPollUs);
            continue;
        }
        // A pause is left out of the recording: the frames go on from where they stopped.
        if (const std::int64_t paused = gdi_load(ctx->paused_total); paused != pausedSeen) {
            ctx->time_frame += std::llround(double(paused - pausedSeen) * rate.num / rate.den);
            pausedSeen = paused;
        }
        if (gdi_load(ctx->time_start) != 0) {
            bool due = false;
            while (running()) {
                const std::int64_t now = clock.now();
                const std::int64_t delay = std::llround(double(ctx->time_frame) * interval - now);
                if (delay > 0) {
                    clock.sleep(std::min(delay, kMaxSleepUs));
                    continue;
                }
                const std::int64_t lost = intervalUs > 0 ? -delay / intervalUs : 0;
                if (lost > 0) {
                    ctx->time_frame += lost * 1000000;
                    addCounter(ctx->frames_lost, lost);
                    lostUnreported += lost;
                    if (lostReportedAt == INT64_MIN || now - lostReportedAt >= kReportEveryUs) {
                        logLost(s, lostUnreported);
                        lostUnreported = 0;
                        lostReportedAt = now;
                    }
                }
                ctx->time_frame += 1000000;
                due = true;
                break;
            }
            if (!due)
                break;
        }

        // The frame is stamped with the moment it was asked for: the server reads the screen
        // when it takes the request, and how long the copy then takes (at 3840x2160 from a few
        // to twenty milliseconds, more on a busy machine) must not push the stamp onto the next
        // frame's slot.
        const std::int64_t askedAt = clock.now();
        // Nor may a late wake-up (a busy machine, a long grab before): a frame asked for more
        // than 0.45 of an interval after its slot is stamped at that bound, so that it is not
        // taken for the next slot's frame and one of the two dropped.
        const std::int64_t latestUs =
            std::llround(double(ctx->time_frame - 1000000) * interval + 0.45 * double(intervalUs));
        const std::int64_t stampAt = std::min(askedAt, latestUs);
        // A frame in memory of the source's own is handed on as it is; otherwise the one grab
        // image is copied into a packet.
        long e = 0;
        std::shared_ptr<std::uint8_t> frame =
            ctx->source_hdc->grab_frame(ctx->x_off, ctx->y_off, &e);
        if (!frame && !e)
            e = ctx->source_hdc->grab(ctx->x_off, ctx->y_off);
        if (e) {
            if (gdi_load(ctx->Stoped))
                break;
            av_log(s, AV_LOG_ERROR, "Failed to capture image: BitBlt() error %li\n", e);
            gdi_stop(ctx, AVERROR(EIO));
            break;
        }

        std::int64_t pts = 0;
        std::int64_t start = gdi_load(ctx->time_start);
        if (start == 0) {
            start = askedAt != 0 ? askedAt : 1;
            ctx->time_frame = std::llround(double(start) * rate.num / rate.den);
            gdi_store(ctx->time_start, start);
        } else {
            pts = stampAt - start;
        }
        DrawCursorAndInput(frame ? frame.get() : ctx->source_hdc->mutable_pixels(), askedAt);
        if (!queueFrame(pts, std::move(frame)))
            break;
        std::atomic_ref<std::int64_t>(ctx->grab_cpu_ns)
            .store(threadCpuNs(), std::memory_order_relaxed);
    }
    if (lostUnreported > 0)
        logLost(s, lostUnreported);
    std::atomic_ref<std::int64_t>(ctx->grab_cpu_ns).store(threadCpuNs(), std::memory_order_relaxed);
}

namespace {

void releaseFrame(void* opaque, std::uint8_t*) {
    delete static_cast<std::shared_ptr<std::uint8_t>*>(opaque);
}

// A reference-counted buffer over the frame's memory that keeps the frame while it lives.
AVBufferRef* frameBuffer(std::shared_ptr<std::uint8_t> frame, int size) {
    auto* hold = new (std::nothrow) std::shared_ptr<std::uint8_t>(std::move(frame));
    AVBufferRef* buf = hold ? av_buffer_create(hold->get(), size, releaseFrame, hold, 0) : nullptr;
    if (!buf)
        delete hold;
    return buf;
}

} // namespace

bool TScreenThread::queueFrame(std::int64_t pts, std::shared_ptr<std::uint8_t> frame) {
    AVFormatContext* s = ctx->s;
    if (ctx->queue->DropFrame())
        return true;
    const std::uint8_t* src = frame ? frame.get() : ctx->source_hdc->pixels();
    const long srcRow = ctx->source_hdc->image_info().bytes_per_row;
    const long row = long(ctx->width) * (ctx->bpp / 8);
    const int height = ctx->height;
    static_assert(IScreenSource::kFramePadding >= AV_INPUT_BUFFER_PADDING_SIZE);
    int e = 0;
    if (frame && srcRow == row) {
        AVBufferRef* buf = frameBuffer(std::move(frame), ctx->bmp_size);
        e = buf ? ctx->queue->PushBuffer(ctx->screen_st_idx, pts, buf, ctx->bmp_size, true)
                : AVERROR(ENOMEM);
    } else {
        e = ctx->queue->Push(ctx->screen_st_idx, pts, ctx->bmp_size, true, [&](std::uint8_t* data) {
            if (!src)
                return AVERROR(EIO);
            if (srcRow == row) {
                std::memcpy(data, src, size_t(row) * size_t(height));
                return 0;
            }
            for (int y = 0; y < height; ++y)
                std::memcpy(data + size_t(y) * size_t(row), src + size_t(y) * size_t(srcRow),
                            size_t(row));
            return 0;
        });
    }
    if (e == AVERROR(ENOMEM)) {
        av_log(s, AV_LOG_ERROR, "av_new_packet() error\n");
        gdi_stop(ctx, AVERROR(ENOMEM));
        return false;
    }
    if (e < 0) {
        if (!gdi_load(ctx->Stoped)) {
            av_log(s, AV_LOG_ERROR, "GetBitmapBits() error %li\n", long(ENOMEM));
            gdi_stop(ctx, AVERROR(EIO));
        }
        return false;
    }
    return true;
}

bool TScreenThread::ReadCursor(TCursorImage* cursor, int* x, int* y) {
    AVFormatContext* s = ctx->s;
    IScreenSource* src = ctx->source_hdc;
    auto fail = [this] {
        ctx->cursor = 0;
        FPointerFailed = true;
    };
    if (src->cursor_in_picture())
        return false;
    if (long e = src->cursor_available()) {
        fail();
        av_log(s, AV_LOG_ERROR, "Couldn not get cursor info: GetCursorInfo() error %li\n", e);
        return false;
    }
    if (long e = src->get_cursor(cursor)) {
        fail();
        if (!gdi_load(ctx->Stoped))
            av_log(s, AV_LOG_ERROR, "Could not copy icon: CopyIcon() error %li\n", e);
        return false;
    }
    if (cursor->hidden)
        return false;
    if (cursor->width <= 0 || cursor->height <= 0 ||
        cursor->pixels.size() < size_t(cursor->width) * size_t(cursor->height)) {
        fail();
        if (!gdi_load(ctx->Stoped))
            av_log(s, AV_LOG_ERROR, "Could not get icon info: GetIconInfo() error %li\n",
                   6L); // X's BadCursor
        return false;
    }
    *x = cursor->x - cursor->xhot;
    *y = cursor->y - cursor->yhot;
    if (ctx->window_handle != 0) {
        int ox = 0, oy = 0;
        if (long e = src->window_origin(&ox, &oy)) {
            fail();
            if (!gdi_load(ctx->Stoped))
                av_log(s, AV_LOG_ERROR,
                       "Could not draw icon: GetClientRect() or GetWindowRect() error %li\n", e);
        } else {
            *x -= ox;
            *y -= oy;
        }
    }
    *x -= ctx->x_off;
    *y -= ctx->y_off;
    return true;
}

void TScreenThread::DrawCursor(std::uint8_t* pixels, const TCursorImage& cursor, int x, int y) {
    AVFormatContext* s = ctx->s;
    IScreenSource* src = ctx->source_hdc;
    const TScreenImageInfo info = src->image_info();
    if (!BlendCursor(pixels, int(info.width), int(info.height), info.bytes_per_row,
                     info.bits_per_pixel, src->depth(), cursor, x, y)) {
        ctx->cursor = 0;
        if (!gdi_load(ctx->Stoped))
            av_log(s, AV_LOG_ERROR, "Could not draw icon: DrawIcon() error %li\n",
                   long(info.bits_per_pixel));
    }
}

void TScreenThread::DrawCursorAndInput(std::uint8_t* pixels, std::int64_t time) {
    TInputOverlay* overlay = ctx->overlay;
    if (!pixels || (!ctx->cursor && !overlay))
        return;
    // The pointer's position is the cursor's hotspot, also when only the halo needs it.
    const bool halo = overlay && (overlay->flags() & kOverlayHalo) && !FPointerFailed;
    TCursorImage cursor;
    int x = 0, y = 0;
    const bool draw = ctx->cursor != 0;
    const bool known = (draw || halo) && ReadCursor(&cursor, &x, &y);
    if (overlay) {
        const TScreenImageInfo info = ctx->source_hdc->image_info();
        const TFrameView view{pixels,
                              int(info.width),
                              int(info.height),
                              info.bytes_per_row,
                              info.bits_per_pixel,
                              ctx->source_hdc->depth()};
        int ox = 0, oy = 0;
        if (ctx->window_handle != 0 && ctx->source_hdc->window_origin(&ox, &oy) != 0)
            ox = oy = 0;
        overlay->PaintUnder(view, time, ox + ctx->x_off, oy + ctx->y_off, known, x + cursor.xhot,
                            y + cursor.yhot);
        if (known && draw)
            DrawCursor(pixels, cursor, x, y);
        overlay->PaintOver(view, time);
        return;
    }
    if (known && draw)
        DrawCursor(pixels, cursor, x, y);
}
