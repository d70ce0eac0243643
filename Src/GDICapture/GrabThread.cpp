// The grab thread: pacing to the frame rate, grabbing, drawing the cursor and the input overlay
// in, and queueing the frames.
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "GDICapture.h"
#include "GdiPacketQueue.h"
#include "GdiScreen.h"
#include "GdiTimeline.h"
#include "InputOverlay.h"
#include "ScreenSource.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavformat/avformat.h>
}

namespace {

std::int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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

TScreenThread::TScreenThread(TGdiScreen& screen)
    : FScreen(screen), FCursor(screen.FSettings.cursor) {
    FThread = std::thread(&TScreenThread::Execute, this);
}

TScreenThread::~TScreenThread() {
    terminate();
    if (FThread.joinable())
        FThread.join();
}

void TScreenThread::Execute() {
    AVFormatContext* s = FScreen.FS;
    TGdiTimeline& timeline = FScreen.FTimeline;
    TGdiPacketQueue& queue = FScreen.FQueue;
    IScreenSource& source = *FScreen.FSource;
    const int xOff = FScreen.FSettings.x_off;
    const int yOff = FScreen.FSettings.y_off;
    IClock& clock = timeline.Clock();
    const AVRational rate = FScreen.FSettings.framerate;
    const double interval = double(rate.den) / rate.num; // seconds
    const std::int64_t intervalUs = std::llround(interval * 1000000);

    while (!timeline.Started() && !terminated())
        clock.sleep(kPollUs);

    auto running = [this, &queue] { return !terminated() && !queue.Stopped(); };
    std::int64_t pausedSeen = 0;
    // Skipped frame slots go into the log once a second at most, with their count since the
    // last line; what is left is logged when the thread ends.
    std::int64_t lostUnreported = 0;
    std::int64_t lostReportedAt = INT64_MIN;
    while (running()) {
        if (timeline.TrackPause()) {
            clock.sleep(kPollUs);
            continue;
        }
        // A pause is left out of the recording: the frames go on from where they stopped.
        if (const std::int64_t paused = timeline.PausedTotal(); paused != pausedSeen) {
            FTimeFrame += std::llround(double(paused - pausedSeen) * rate.num / rate.den);
            pausedSeen = paused;
        }
        if (timeline.StartTime() != 0) {
            bool due = false;
            while (running()) {
                const std::int64_t now = clock.now();
                const std::int64_t delay = std::llround(double(FTimeFrame) * interval - now);
                if (delay > 0) {
                    clock.sleep(std::min(delay, kMaxSleepUs));
                    continue;
                }
                const std::int64_t lost = intervalUs > 0 ? -delay / intervalUs : 0;
                if (lost > 0) {
                    FTimeFrame += lost * 1000000;
                    FScreen.FFramesLost.fetch_add(lost, std::memory_order_relaxed);
                    lostUnreported += lost;
                    if (lostReportedAt == INT64_MIN || now - lostReportedAt >= kReportEveryUs) {
                        logLost(s, lostUnreported);
                        lostUnreported = 0;
                        lostReportedAt = now;
                    }
                }
                FTimeFrame += 1000000;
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
            std::llround(double(FTimeFrame - 1000000) * interval + 0.45 * double(intervalUs));
        const std::int64_t stampAt = std::min(askedAt, latestUs);
        // A frame in memory of the source's own is handed on as it is; otherwise the one grab
        // image is copied into a packet.
        long e = 0;
        std::shared_ptr<std::uint8_t> frame = source.grab_frame(xOff, yOff, &e);
        if (!frame && !e)
            e = source.grab(xOff, yOff);
        if (e) {
            if (queue.Stopped())
                break;
            av_log(s, AV_LOG_ERROR, "Failed to capture image: BitBlt() error %li\n", e);
            queue.Stop(AVERROR(EIO));
            break;
        }

        std::int64_t pts = 0;
        if (timeline.StartTime() == 0) {
            const std::int64_t start = timeline.FixStart(askedAt);
            FTimeFrame = std::llround(double(start) * rate.num / rate.den);
        } else {
            pts = stampAt - timeline.StartTime();
        }
        DrawCursorAndInput(frame ? frame.get() : source.mutable_pixels(), askedAt);
        if (!queueFrame(pts, std::move(frame)))
            break;
        FScreen.FGrabCpuNs.store(threadCpuNs(), std::memory_order_relaxed);
    }
    if (lostUnreported > 0)
        logLost(s, lostUnreported);
    FScreen.FGrabCpuNs.store(threadCpuNs(), std::memory_order_relaxed);
}

namespace {

using TFrameHold = std::shared_ptr<std::uint8_t>;

void releaseFrame(void* opaque, std::uint8_t*) {
    delete static_cast<TFrameHold*>(opaque);
}

// A reference-counted buffer over the frame's memory that keeps the frame while it lives: the
// buffer owns a reference to the frame from then on, null when it cannot be made.
AVBufferRef* frameBuffer(TFrameHold frame, int size) {
    std::unique_ptr<TFrameHold> hold(new (std::nothrow) TFrameHold(std::move(frame)));
    if (!hold)
        return nullptr;
    AVBufferRef* buf = av_buffer_create(hold->get(), size, releaseFrame, hold.get(), 0);
    if (buf)
        hold.release(); // releaseFrame frees it with the buffer
    return buf;
}

} // namespace

bool TScreenThread::queueFrame(std::int64_t pts, std::shared_ptr<std::uint8_t> frame) {
    AVFormatContext* s = FScreen.FS;
    TGdiPacketQueue& queue = FScreen.FQueue;
    const TGdiFrameGeometry& g = FScreen.FGeometry;
    IScreenSource& source = *FScreen.FSource;
    if (queue.DropFrame())
        return true;
    const std::uint8_t* src = frame ? frame.get() : source.pixels();
    const long srcRow = source.image_info().bytes_per_row;
    const long row = long(g.width) * (g.bpp / 8);
    const int height = g.height;
    const int stream = FScreen.FStreamIndex;
    static_assert(IScreenSource::kFramePadding >= AV_INPUT_BUFFER_PADDING_SIZE);
    int e = 0;
    if (frame && srcRow == row) {
        AVBufferRef* buf = frameBuffer(std::move(frame), g.bmp_size);
        e = buf ? queue.PushBuffer(stream, pts, buf, g.bmp_size, true) : AVERROR(ENOMEM);
    } else {
        e = queue.Push(stream, pts, g.bmp_size, true, [&](std::uint8_t* data) {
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
        queue.Stop(AVERROR(ENOMEM));
        return false;
    }
    if (e < 0) {
        if (!queue.Stopped()) {
            av_log(s, AV_LOG_ERROR, "GetBitmapBits() error %li\n", long(ENOMEM));
            queue.Stop(AVERROR(EIO));
        }
        return false;
    }
    return true;
}

bool TScreenThread::ReadCursor(TCursorImage* cursor, int* x, int* y) {
    AVFormatContext* s = FScreen.FS;
    IScreenSource& src = *FScreen.FSource;
    const TGdiSettings& settings = FScreen.FSettings;
    auto stopped = [this] { return FScreen.FQueue.Stopped(); };
    auto fail = [this] {
        FCursor = false;
        FPointerFailed = true;
    };
    if (src.cursor_in_picture())
        return false;
    if (long e = src.cursor_available()) {
        fail();
        av_log(s, AV_LOG_ERROR, "Couldn not get cursor info: GetCursorInfo() error %li\n", e);
        return false;
    }
    if (long e = src.get_cursor(cursor)) {
        fail();
        if (!stopped())
            av_log(s, AV_LOG_ERROR, "Could not copy icon: CopyIcon() error %li\n", e);
        return false;
    }
    if (cursor->hidden)
        return false;
    if (cursor->width <= 0 || cursor->height <= 0 ||
        cursor->pixels.size() < size_t(cursor->width) * size_t(cursor->height)) {
        fail();
        if (!stopped())
            av_log(s, AV_LOG_ERROR, "Could not get icon info: GetIconInfo() error %li\n",
                   6L); // X's BadCursor
        return false;
    }
    *x = cursor->x - cursor->xhot;
    *y = cursor->y - cursor->yhot;
    if (settings.window_handle != 0) {
        int ox = 0, oy = 0;
        if (long e = src.window_origin(&ox, &oy)) {
            fail();
            if (!stopped())
                av_log(s, AV_LOG_ERROR,
                       "Could not draw icon: GetClientRect() or GetWindowRect() error %li\n", e);
        } else {
            *x -= ox;
            *y -= oy;
        }
    }
    *x -= settings.x_off;
    *y -= settings.y_off;
    return true;
}

void TScreenThread::DrawCursor(std::uint8_t* pixels, const TCursorImage& cursor, int x, int y) {
    IScreenSource& src = *FScreen.FSource;
    const TScreenImageInfo info = src.image_info();
    if (!BlendCursor(pixels, int(info.width), int(info.height), info.bytes_per_row,
                     info.bits_per_pixel, src.depth(), cursor, x, y)) {
        FCursor = false;
        if (!FScreen.FQueue.Stopped())
            av_log(FScreen.FS, AV_LOG_ERROR, "Could not draw icon: DrawIcon() error %li\n",
                   long(info.bits_per_pixel));
    }
}

void TScreenThread::DrawCursorAndInput(std::uint8_t* pixels, std::int64_t time) {
    TInputOverlay* overlay = FScreen.FOverlay.get();
    if (!pixels || (!FCursor && !overlay))
        return;
    IScreenSource& src = *FScreen.FSource;
    const TGdiSettings& settings = FScreen.FSettings;
    // The pointer's position is the cursor's hotspot, also when only the halo needs it.
    const bool halo = overlay && (overlay->flags() & kOverlayHalo) && !FPointerFailed;
    TCursorImage cursor;
    int x = 0, y = 0;
    const bool draw = FCursor;
    const bool known = (draw || halo) && ReadCursor(&cursor, &x, &y);
    if (overlay) {
        const TScreenImageInfo info = src.image_info();
        const TFrameView view{
            pixels,     int(info.width), int(info.height), info.bytes_per_row, info.bits_per_pixel,
            src.depth()};
        int ox = 0, oy = 0;
        if (settings.window_handle != 0 && src.window_origin(&ox, &oy) != 0)
            ox = oy = 0;
        overlay->PaintUnder(view, time, ox + settings.x_off, oy + settings.y_off, known,
                            x + cursor.xhot, y + cursor.yhot);
        if (known && draw)
            DrawCursor(pixels, cursor, x, y);
        overlay->PaintOver(view, time);
        return;
    }
    if (known && draw)
        DrawCursor(pixels, cursor, x, y);
}
