// The descriptor and its options, the entry points (which only forward), and the device that
// puts the parts together: open, read_packet over the packet queue, and the teardown.
#include "GDICapture.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <new>

#include "AppInputFormat.h"
#include "GdiDevice.h"

#define OFFSET(x) offsetof(Tgdi_capture, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM

// clang-format off
static const AVOption gdi_options[] = {
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(video_size), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(framerate_str), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"capture_offset", "%d,%d: offset on x and y against the final source window", OFFSET(capture_offset), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"capture_flags", "", OFFSET(capture_flags), AV_OPT_TYPE_FLAGS, {.i64 = 7}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"showframe", "show frame", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_FLAG_SHOWFRAME}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"client", "capture client dc instead of window dc", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_FLAG_CLIENT}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"cursor", "capture cursor", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_FLAG_CURSOR}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"sample_rate", "set audio sampling rate (in Hz)", OFFSET(sample_rate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0, INT_MAX, DEC, nullptr},
    {"channels", "set number of audio channels", OFFSET(channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC, nullptr},
    {"sample_fmt", "set sample format", OFFSET(sample_fmt_str), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC, nullptr},
    {"wavebufsize", "waveIn buffer size", OFFSET(wave_bufsize), AV_OPT_TYPE_INT, {.i64 = 65536}, 0, INT_MAX, DEC, nullptr},
    // An address, so 64 bits wide.
    {"pause_pointer", "integer value of pause flag pointer", OFFSET(Paused), AV_OPT_TYPE_INT64, {.i64 = 0}, double(INT64_MIN), double(INT64_MAX), DEC, nullptr},
    {"desktop_sound", "record the default output's sound: off, mixed with the source, or only it", OFFSET(desktop_sound), AV_OPT_TYPE_INT, {.i64 = GDI_DESKTOP_SOUND_OFF}, GDI_DESKTOP_SOUND_OFF, GDI_DESKTOP_SOUND_ONLY, DEC, "desktop_sound"},
    {"off", "the URL's source alone", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_DESKTOP_SOUND_OFF}, 0, 0, DEC, "desktop_sound"},
    {"mix", "the URL's source and the desktop's sound, mixed", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_DESKTOP_SOUND_MIX}, 0, 0, DEC, "desktop_sound"},
    {"only", "the desktop's sound in place of the URL's source", 0, AV_OPT_TYPE_CONST, {.i64 = GDI_DESKTOP_SOUND_ONLY}, 0, 0, DEC, "desktop_sound"},
    {"input_overlay", "draw the user's input into the frames", OFFSET(input_overlay), AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, INT_MAX, DEC, "input_overlay"},
    {"halo", "a halo around the pointer", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, DEC, "input_overlay"},
    {"clicks", "a ring where a button was pressed", 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, DEC, "input_overlay"},
    {"keys", "the keys pressed, near the bottom", 0, AV_OPT_TYPE_CONST, {.i64 = 4}, 0, 0, DEC, "input_overlay"},
    // An address, so 64 bits wide.
    {"keys_switch", "integer value of a pointer to a flag that shows the keys while non-zero", OFFSET(keys_switch), AV_OPT_TYPE_INT64, {.i64 = 0}, double(INT64_MIN), double(INT64_MAX), DEC, nullptr},
    {},
};
// clang-format on

const AVClass gdi_class = {
    .class_name = "ScreenCaptureFormat",
    .item_name = av_default_item_name,
    .option = gdi_options,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_NA,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

const TAppInputFormat gdicapture_format = {
    .name = "gdicapture",
    .long_name = "GDI(Screen/Wave) capture",
    .flags = AVFMT_NOFILE,
    .priv_class = &gdi_class,
    .priv_data_size = sizeof(Tgdi_capture),
    .read_header = gdi_read_header,
    .read_packet = gdi_read_packet,
    .read_close = gdi_read_close,
    .capture_time = gdi_capture_time,
};

void register_gdicapture() {
    RegisterAppInputFormat(&gdicapture_format);
}

namespace {

// Stand-ins for the GDI and USER object counts: open file descriptors and threads.
int countEntries(const char* dir) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

void logObjectCounts(AVFormatContext* s) {
    av_log(s, AV_LOG_DEBUG, "Count of GDI objects: %d, Count of USER objects: %d\n",
           countEntries("/proc/self/fd"), countEntries("/proc/self/task"));
}

Tgdi_capture* record(AVFormatContext* s) {
    return static_cast<Tgdi_capture*>(s->priv_data);
}

} // namespace

// The entry points.

int gdi_read_header(AVFormatContext* s) {
    Tgdi_capture* ctx = record(s);
    // The drop rule measures the queue against ten real-time buffers.
    const unsigned long long limit = 10ull * s->max_picture_buffer;
    s->max_picture_buffer = unsigned(std::min<unsigned long long>(limit, UINT_MAX));
    TGdiSettings settings;
    int ret = ParseGdiSettings(s, *ctx, &settings);
    if (ret < 0)
        return ret;
    std::unique_ptr<TGdiDevice> device(new (std::nothrow) TGdiDevice(s, settings));
    if (!device) {
        av_log(s, AV_LOG_ERROR, "Could not create Mutex.\n");
        return AVERROR(EIO);
    }
    ret = device->Open();
    if (ret < 0)
        return ret;                 // the device is torn down here
    ctx->device = device.release(); // read_close destroys it
    return 0;
}

int gdi_read_packet(AVFormatContext* s, AVPacket* pkt) {
    TGdiDevice* device = gdi_device(s);
    return device ? device->ReadPacket(pkt) : AVERROR_EOF;
}

int64_t gdi_capture_time(AVFormatContext* s) {
    const TGdiDevice* device = gdi_device(s);
    return device ? device->CaptureTime() : AV_NOPTS_VALUE;
}

int gdi_read_close(AVFormatContext* s) {
    logObjectCounts(s);
    if (Tgdi_capture* ctx = record(s)) {
        delete ctx->device;
        ctx->device = nullptr;
    }
    return 0;
}

TGdiDevice* gdi_device(AVFormatContext* s) {
    Tgdi_capture* ctx = s ? record(s) : nullptr;
    return ctx ? ctx->device : nullptr;
}

TGdiDiagnostics gdi_diagnostics(AVFormatContext* s) {
    const TGdiDevice* device = gdi_device(s);
    return device ? device->Diagnostics() : TGdiDiagnostics{};
}

// The device.

TGdiDevice::TGdiDevice(AVFormatContext* s, const TGdiSettings& settings)
    : FS(s), FSettings(settings), FQueue(s, s->max_picture_buffer),
      FTimeline(CaptureClock(), settings.pause_flag) {}

int TGdiDevice::Open() {
    if (FSettings.screen) {
        FScreen = std::make_unique<TGdiScreen>(FS, FSettings, FTimeline, FQueue);
        if (int ret = FScreen->Open())
            return ret;
        if (int ret = FScreen->AddStream())
            return ret;
    }
    if (FSettings.wave) {
        FSound = std::make_unique<TGdiSound>(FS, FSettings, FTimeline, FQueue, FSettings.screen);
        if (!FSound->Open())
            return AVERROR(EIO);
        if (int ret = FSound->AddStream())
            return ret;
    }
    return 0;
}

TGdiDevice::~TGdiDevice() {
    FQueue.Stop(0);
    if (FScreen) {
        FScreen->StopGrabbing();
        if (FTimeline.Started()) {
            FQueue.LogSummary();
            if (const std::int64_t lost = FScreen->FramesLost(); lost > 0)
                av_log(FS, AV_LOG_INFO, "Frame slots skipped in all: %lld\n",
                       static_cast<long long>(lost));
        }
    }
    FScreen.reset(); // the source and the frame window
    FSound.reset();  // no sound callback runs after this
}

int TGdiDevice::ReadPacket(AVPacket* pkt) {
    if (FTimeline.Start()) {
        if (FScreen)
            FScreen->MarkStarted();
        logObjectCounts(FS);
    }
    if (FQueue.Stopped())
        return FQueue.StopResult();
    for (;;) {
        const int size = FQueue.Pop(pkt);
        if (size >= 0)
            return size;
        if (FS->flags & AVFMT_FLAG_NONBLOCK) {
            av_log(FS, AV_LOG_DEBUG, "non-block, need read again\n");
            return AVERROR(EAGAIN);
        }
        if (!FQueue.Wait(std::chrono::milliseconds(1000))) {
            av_log(FS, AV_LOG_DEBUG, "wait timeout, need read again\n");
            return AVERROR(EAGAIN);
        }
        if (FQueue.Stopped())
            return FQueue.StopResult();
    }
}

TGdiDiagnostics TGdiDevice::Diagnostics() const {
    TGdiDiagnostics d;
    const TGdiPacketQueue::TFrameCounts counts = FQueue.FrameCounts();
    d.grabbed = counts.grabbed;
    d.delivered = counts.delivered;
    d.dropped = counts.dropped;
    d.queued_bytes = FQueue.Bytes();
    d.stopped = FQueue.Stopped();
    if (FScreen) {
        d.frames_lost = FScreen->FramesLost();
        d.grab_cpu_ns = FScreen->GrabCpuNs();
    }
    return d;
}
