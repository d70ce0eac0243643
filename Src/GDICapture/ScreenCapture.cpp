// The screen part: opening the screen source, the video stream, the frame window and the input
// overlay.
#include <cmath>
#include <new>

#include "GDICapture.h"
#include "GdiPacketQueue.h"
#include "GdiScreen.h"
#include "GdiTimeline.h"
#include "InputEvents.h"
#include "InputOverlay.h"
#include "ScreenSource.h"

extern "C" {
#include <libavformat/avformat.h>
}

TGdiScreen::TGdiScreen(AVFormatContext* s, const TGdiSettings& settings, TGdiTimeline& timeline,
                       TGdiPacketQueue& queue)
    : FS(s), FSettings(settings), FTimeline(timeline), FQueue(queue) {}

TGdiScreen::~TGdiScreen() {
    StopGrabbing();
    FSource.reset();
    if (FFrameState)
        FFrameState->device_open.store(false);
    FFrameWindow.reset(); // releases the window; the GUI thread destroys it
}

void TGdiScreen::StopGrabbing() {
    FThread.reset();      // ends and joins the grab thread
    FInputSource.reset(); // joins its thread: no press arrives after this
    FOverlay.reset();
}

void TGdiScreen::MarkStarted() {
    if (FFrameState)
        FFrameState->started.store(1);
}

int TGdiScreen::Open() {
    FSource = CreateScreenSource();
    IScreenSource* src = FSource.get();
    if (long e = src->open(FSettings.window_handle, FSettings.client)) {
        av_log(FS, AV_LOG_ERROR, "Could not get window DC: GetDC() or GetWindowDC() error %li.\n",
               e);
        return AVERROR(EIO);
    }
    const int horzres = src->root_width();
    const int vertres = src->root_height();
    int width = 0, height = 0;
    if (long e = src->window_size(&width, &height)) {
        av_log(FS, AV_LOG_ERROR, "Could not get window DC: GetDC() or GetWindowDC() error %li.\n",
               e);
        return AVERROR(EIO);
    }
    if (FSettings.requested_width > 0)
        width = FSettings.requested_width;
    if (FSettings.requested_height > 0)
        height = FSettings.requested_height;
    if (FSettings.x_off + width > horzres)
        width = horzres - FSettings.x_off;
    if (FSettings.y_off + height > vertres)
        height = vertres - FSettings.y_off;
    TGdiFrameGeometry& g = FGeometry;
    g.width = width;
    g.height = height;
    g.bpp = src->bits_per_pixel();
    if (width < 0 || height < 0 || g.bpp % 8 != 0) {
        av_log(FS, AV_LOG_ERROR, "Invalid properties, aborting.\n");
        return AVERROR(EIO);
    }
    if (long e = src->create_image(width, height)) {
        av_log(FS, AV_LOG_ERROR, "CreateCompatibleDC() error %li\n", e);
        return AVERROR(EIO);
    }
    if (long e = src->create_memory()) {
        av_log(FS, AV_LOG_ERROR, "CreateCompatibleBitmap() error %li\n", e);
        return AVERROR(EIO);
    }
    const std::string warning = src->take_warning();
    if (!warning.empty())
        av_log(FS, AV_LOG_WARNING, "%s\n", warning.c_str());
    const TScreenImageInfo info = src->image_info();
    av_log(FS, AV_LOG_DEBUG,
           "Using Bitmap type %li, size %lix%lix%i, %i planes of width %li bytes\n", info.type,
           info.width, info.height, info.bits_per_pixel, info.planes, info.bytes_per_row);
    switch (g.bpp) {
    case 8:
        g.pix_fmt = AV_PIX_FMT_PAL8;
        break;
    case 16:
        g.pix_fmt = src->depth() == 15 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB565LE;
        break;
    case 24:
        g.pix_fmt = AV_PIX_FMT_BGR24;
        break;
    case 32:
        g.pix_fmt = AV_PIX_FMT_BGRA;
        break;
    default:
        av_log(FS, AV_LOG_ERROR, "image depth %i not supported ... aborting\n", g.bpp);
        return AVERROR(EIO);
    }
    // Packets carry tightly packed rows, as raw video readers expect.
    g.bmp_size = width * (g.bpp / 8) * height;
    OpenInputOverlay();
    FThread = std::make_unique<TScreenThread>(*this);
    return 0;
}

int TGdiScreen::AddStream() {
    AVStream* st = avformat_new_stream(FS, nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    st->id = 0;
    FStreamIndex = st->index;
    const AVRational rate = FSettings.framerate;
    const TGdiFrameGeometry& g = FGeometry;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = g.width;
    par->height = g.height;
    par->format = g.pix_fmt;
    par->bit_rate = std::llround(double(g.bmp_size) * rate.num / rate.den * 8);
    FS->bit_rate += par->bit_rate;
    st->r_frame_rate = rate;
    st->avg_frame_rate = rate;
    FS->flags |= AVFMT_FLAG_NOPARSE;
    FS->probesize = 0;
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;

    if (FSettings.show_frame) {
        if (IFrameWindowFactory* factory = FrameWindowFactory()) {
            TFrameWindowInfo info;
            info.window_handle = FSettings.window_handle;
            info.client = FSettings.client ? 1 : 0;
            info.x_off = FSettings.x_off;
            info.y_off = FSettings.y_off;
            info.width = g.width;
            info.height = g.height;
            FFrameState = std::make_shared<TFrameWindowState>();
            FFrameWindow.reset(factory->create(info, FFrameState));
        }
    }
    av_log(FS, AV_LOG_INFO, "ready for screen capturing %ix%ix%i at (%i,%i)\n", g.width, g.height,
           g.bpp, FSettings.x_off, FSettings.y_off);
    return 0;
}

// Made before the grab thread starts when "input_overlay" asks for it, with an input source for
// clicks and keys; when those cannot be seen it says so once and the halo still works.
void TGdiScreen::OpenInputOverlay() {
    const unsigned flags = FSettings.input_overlay & (kOverlayHalo | kOverlayClicks | kOverlayKeys);
    if (!flags)
        return;
    FOverlay.reset(new (std::nothrow) TInputOverlay(flags, FSettings.keys_switch));
    if (!FOverlay) {
        av_log(FS, AV_LOG_WARNING, "The input overlay is off: out of memory.\n");
        return;
    }
    // The halo needs the pointer's position; a desktop that draws the cursor into the picture
    // itself does not tell it.
    if ((flags & kOverlayHalo) && FSource->cursor_in_picture())
        av_log(FS, AV_LOG_WARNING,
               "The pointer cannot be highlighted: the desktop draws it into the picture and "
               "does not tell where it is.\n");
    if (!(flags & (kOverlayClicks | kOverlayKeys)))
        return; // the halo follows the cursor, which the grab reads anyway
    std::unique_ptr<IInputEventSource> source = CreateInputEventSource(FTimeline.Clock());
    const std::string why = source->start(FOverlay.get(), (flags & kOverlayKeys) != 0);
    if (!why.empty()) {
        av_log(FS, AV_LOG_WARNING, "Clicks and keys cannot be shown: %s.\n", why.c_str());
        return; // the source is dropped; nothing feeds the overlay
    }
    FInputSource = std::move(source);
}
