// The capture device's screen: the screen source, the size and pixel format of its frames, the
// video stream, the frame window, the input overlay and the grab thread that paces, grabs, draws
// the cursor and the overlay in, and queues the frames.
//
// Threads: Open, AddStream, MarkStarted and the destructor run on the device's open/close
// thread; the grab thread (TScreenThread) owns the pacing and the cursor state and is the only
// one to use the source between Open and the destructor, which joins it first. The counters are
// atomic and may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "FrameWindowSeam.h"
#include "GdiSettings.h"

struct AVFormatContext;
class IInputEventSource;
class IScreenSource;
class TGdiPacketQueue;
class TGdiTimeline;
class TInputOverlay;
struct TCursorImage;

// The frames' layout, fixed at Open.
struct TGdiFrameGeometry {
    int width = 0, height = 0;
    int bpp = 0;      // bits per pixel of the grab image
    int bmp_size = 0; // bytes of one packet: tightly packed rows
    AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
};

class TScreenThread;

class TGdiScreen {
public:
    TGdiScreen(AVFormatContext* s, const TGdiSettings& settings, TGdiTimeline& timeline,
               TGdiPacketQueue& queue);
    // Joins the grab thread, stops the input source, releases the frame window and the source.
    ~TGdiScreen();
    TGdiScreen(const TGdiScreen&) = delete;
    TGdiScreen& operator=(const TGdiScreen&) = delete;

    // Opens the source, fixes the geometry, makes the input overlay and starts the grab thread
    // (which waits for the timeline's start). 0 or AVERROR(EIO).
    int Open();
    // Adds the video stream and shows the frame window when asked for. 0 or AVERROR(ENOMEM).
    int AddStream();
    // The reader started: the frame window may say so.
    void MarkStarted();
    // Ends and joins the grab thread and stops the input source (no press arrives after it).
    void StopGrabbing();

    int StreamIndex() const { return FStreamIndex; }
    const TGdiFrameGeometry& Geometry() const { return FGeometry; }
    // Frame slots skipped ("We lost ..."), and the CPU time the grab thread spent.
    std::int64_t FramesLost() const { return FFramesLost.load(std::memory_order_relaxed); }
    std::int64_t GrabCpuNs() const { return FGrabCpuNs.load(std::memory_order_relaxed); }

private:
    friend class TScreenThread;
    struct TFrameWindowRelease {
        void operator()(IFrameWindow* w) const { w->release(); }
    };
    void OpenInputOverlay();

    AVFormatContext* const FS; // for the log and the stream
    const TGdiSettings& FSettings;
    TGdiTimeline& FTimeline;
    TGdiPacketQueue& FQueue;
    std::unique_ptr<IScreenSource> FSource;
    TGdiFrameGeometry FGeometry;
    int FStreamIndex = -1;
    std::shared_ptr<TFrameWindowState> FFrameState; // shared with the window, outlives us
    std::unique_ptr<IFrameWindow, TFrameWindowRelease> FFrameWindow;
    std::unique_ptr<TInputOverlay> FOverlay;
    std::unique_ptr<IInputEventSource> FInputSource; // feeds FOverlay; stopped before it goes
    std::atomic<std::int64_t> FFramesLost{0};
    std::atomic<std::int64_t> FGrabCpuNs{0};
    std::unique_ptr<TScreenThread> FThread;
};

// The grab thread. Started by TGdiScreen::Open; waits for the timeline's start, then paces,
// grabs, draws the cursor and queues frames until it is told to end or the queue stopped. Its
// destructor ends and joins it.
class TScreenThread {
public:
    explicit TScreenThread(TGdiScreen& screen);
    ~TScreenThread();
    TScreenThread(const TScreenThread&) = delete;
    TScreenThread& operator=(const TScreenThread&) = delete;
    void terminate() { FTerminated.store(true, std::memory_order_release); }
    bool terminated() const { return FTerminated.load(std::memory_order_acquire); }

private:
    void Execute();
    // Draws the cursor and the input overlay (halo and rings under the cursor, keys over it)
    // into `pixels`, a picture laid out as the source's image_info() says, grabbed at `time`.
    void DrawCursorAndInput(std::uint8_t* pixels, std::int64_t time);
    // The cursor and its top-left corner in the frame; false when there is none to draw (hidden,
    // drawn by the compositor, or a failure, which is logged once and ends cursor drawing).
    bool ReadCursor(TCursorImage* cursor, int* x, int* y);
    void DrawCursor(std::uint8_t* pixels, const TCursorImage& cursor, int x, int y);
    // Queues the frame (the source's grab image when `frame` is null); false = the thread must
    // end.
    bool queueFrame(std::int64_t pts, std::shared_ptr<std::uint8_t> frame);

    TGdiScreen& FScreen;
    std::int64_t FTimeFrame = 0; // pacing counter: next due time x frame rate
    bool FCursor = false;        // draw the cursor (cleared when it cannot be read or drawn)
    bool FPointerFailed = false; // the cursor could not be read: no halo either
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};
