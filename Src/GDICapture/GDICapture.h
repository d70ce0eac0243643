// The capture device "gdicapture": an input format that grabs a rectangle of the X screen (or of
// one window) on a grab thread of its own, paced to a frame rate, and the sound of a wave-in
// device, and hands both out as raw video and PCM packets with timestamps in microseconds.
//
// Opening: register_gdicapture() enters the descriptor into the application's table of input
// formats; callers open it with OpenAppInput(FindAppInputFormat("gdicapture"), url, ...), read
// with the descriptor's read_packet and close with CloseAppInput.
//
// URL: "video=" X window id (0 or empty = the whole screen) and/or "audio=" wave-in device
// number (-1 or empty = the default source), in either order, joined by ':'.
//
// Desktop sound ("desktop_sound"): "off" records the URL's sound source alone; "mix" records the
// default output's monitor as well and mixes both into the one sound stream (SoundMixer.h), or
// records the URL's source alone, with a log line, when there is no monitor to record; "only"
// records the monitor in place of the URL's source. The URL must name a sound source for either.
//
// Packets: read_packet moves a packet into the caller's AVPacket (av_packet_move_ref); from then
// on the caller owns it and unrefs it. Video packets are raw frames of the stream's width x height
// in its pixel format with rows of width x bytes per pixel, top row first; audio packets are
// interleaved PCM: as the device records it (U8 or S16), or, when mixing, the mixer's float with
// the stream metadata kAppStreamOnCaptureClock (AppInputFormat.h) set. pts is microseconds since
// the first frame (time base 1/1000000): a video frame is stamped when its grab is asked for, an
// audio packet with the time of its first sample (so the very first audio packet may have a pts
// slightly below 0).
//
// Threads: read_header runs on the GUI thread (it may create the frame window); read_packet and
// read_close on the reader's thread; the grab thread and the wave-in capture threads produce.
// The record holds the option values libavformat's option system writes before read_header and
// the device object (GdiDevice.h) made by read_header; the device and its parts state their own
// thread rules.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

struct AVFormatContext;
struct TAppInputFormat;
class TGdiDevice;

// Capture flags ("capture_flags" and its constants).
constexpr int GDI_FLAG_SHOWFRAME = 1;
constexpr int GDI_FLAG_CLIENT = 2;
constexpr int GDI_FLAG_CURSOR = 4;

// "desktop_sound" values.
constexpr int GDI_DESKTOP_SOUND_OFF = 0;
constexpr int GDI_DESKTOP_SOUND_MIX = 1;
constexpr int GDI_DESKTOP_SOUND_ONLY = 2;

// The private record. libavformat's way: allocated zero-filled with the class pointer first,
// option defaults and the caller's options applied before read_header; freed after read_close.
// The option fields are read once, by read_header, into the device's settings (GdiSettings.h).
struct Tgdi_capture {
    const AVClass* class_;
    char* video_size;     // "video_size"
    char* framerate_str;  // "framerate"
    char* capture_offset; // "capture_offset": "x,y"
    int capture_flags;    // "capture_flags": GDI_FLAG_*
    int sample_rate;      // "sample_rate"
    int channels;         // "channels"
    char* sample_fmt_str; // "sample_fmt"
    int wave_bufsize;     // "wavebufsize"
    std::int64_t Paused;  // "pause_pointer": address of a std::atomic<int32_t>, or 0
    int desktop_sound;    // "desktop_sound": GDI_DESKTOP_SOUND_*
    int input_overlay;    // "input_overlay": kOverlay* flags of InputOverlay.h
    // "keys_switch": address of a std::atomic<int32_t> that turns the keys off while 0, or 0.
    std::int64_t keys_switch;
    // The device: made by read_header, destroyed by read_close (or by read_header on failure).
    TGdiDevice* device;
};

// Figures of a capture for benchmarks and tests.
struct TGdiDiagnostics {
    std::int64_t grabbed = 0, delivered = 0, dropped = 0; // frames, by the real-time buffer rule
    std::int64_t frames_lost = 0;                         // frame slots skipped ("We lost ...")
    std::int64_t grab_cpu_ns = 0; // CPU time the grab thread spent on delivered frames
    std::int64_t queued_bytes = 0;
    bool stopped = false; // the device stopped: teardown, fatal error, device closed
};

// Enters the descriptor into the application's input formats; a second call adds nothing.
void register_gdicapture();
// The descriptor ("gdicapture", AVFMT_NOFILE, the "ScreenCaptureFormat" class).
extern const TAppInputFormat gdicapture_format;
extern const AVClass gdi_class;

// The descriptor's entries, which forward to the device. All return 0 (read_packet: the packet
// size) or a negative AVERROR.
// read_header: parses the URL and options once, opens the screen source (starting the grab
// thread, which waits for the first read_packet) and the wave-in device; on failure releases
// everything it made.
int gdi_read_header(AVFormatContext* s);
// Starts the capture on the first call. Returns the size of the packet moved into *pkt;
// AVERROR(EAGAIN) when nothing is queued (at once with AVFMT_FLAG_NONBLOCK, else after waiting up
// to one second); once the device stopped, the error that stopped it, else AVERROR_EOF (packets
// still queued are then not delivered).
int gdi_read_packet(AVFormatContext* s, AVPacket* pkt);
// The teardown (see ~TGdiDevice); returns 0. Safe twice.
int gdi_read_close(AVFormatContext* s);
// The pts a frame grabbed now would get, AV_NOPTS_VALUE before the first frame.
int64_t gdi_capture_time(AVFormatContext* s);
// The device of an open context, or null.
TGdiDevice* gdi_device(AVFormatContext* s);
// Its figures (all zero without a device).
TGdiDiagnostics gdi_diagnostics(AVFormatContext* s);
