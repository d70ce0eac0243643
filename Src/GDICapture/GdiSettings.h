// What the capture device was asked for, parsed once when it opens: the URL and the options of
// its record, turned into typed values that the device's parts read and never change.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFormatContext;
struct Tgdi_capture;

struct TGdiSettings {
    // The URL's parts.
    bool screen = false;             // "video=" names a video source
    std::uint64_t window_handle = 0; // X window id; 0 = the root window
    bool wave = false;               // "audio=" names a sound source
    std::uint32_t device = 0;        // wave-in device number; WAVE_MAPPER = the default source

    // Video ("framerate", "video_size", "capture_offset", "capture_flags").
    AVRational framerate{0, 1};
    int requested_width = 0; // 0 = the window's own size
    int requested_height = 0;
    int x_off = 0, y_off = 0;
    bool show_frame = false;
    bool client = false;
    bool cursor = false;

    // Sound ("sample_rate", "channels", "sample_fmt", "wavebufsize", "desktop_sound").
    int sample_rate = 0;
    int channels = 0;
    int sample_bits = 16; // 8 or 16
    AVSampleFormat sample_fmt = AV_SAMPLE_FMT_S16;
    AVCodecID wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    int wave_bufsize = 65536;
    int desktop_sound = 0; // GDI_DESKTOP_SOUND_*

    // The caller's flags, from the addresses in "pause_pointer" and "keys_switch" (null = none).
    const std::atomic<std::int32_t>* pause_flag = nullptr;
    const std::atomic<std::int32_t>* keys_switch = nullptr;
    unsigned input_overlay = 0; // kOverlay* flags of InputOverlay.h

    // Half the frame interval in microseconds (0 without a frame rate): how far the sound is laid
    // behind the frame grabbed at the same moment.
    std::int64_t HalfFrameUs() const;
};

// Parses s->url and the options in `opts` into *out: the URL first, then the video options when
// the URL names a video source, then the sound options when it names a sound source. Logs each
// error on s and returns 0 or AVERROR(EINVAL) at the first.
int ParseGdiSettings(AVFormatContext* s, const Tgdi_capture& opts, TGdiSettings* out);
