// The capture device's sound: one wave-in device with four rotating buffers, or the URL's source
// and the desktop's sound mixed (GdiMixedSound.h); the sound stream; and the delivery that
// stamps the captured samples onto the time line and queues them.
//
// Threads: Open, AddStream and the destructor run on the device's open/close thread; the
// device's callbacks run on the wave-in capture thread (two of them while mixing, serialised by
// the mixer's lock) and are the only ones to touch the buffers between Open and the destructor,
// which closes the devices first (no callback runs after it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

#include "GdiSettings.h"
#include "WaveIn.h"

struct AVFormatContext;
class TGdiPacketQueue;
class TGdiTimeline;
class TGdiMixedSound;

class TGdiSound {
public:
    // withScreen: the device has a video stream, whose first frame fixes the time line.
    TGdiSound(AVFormatContext* s, const TGdiSettings& settings, TGdiTimeline& timeline,
              TGdiPacketQueue& queue, bool withScreen);
    // Stops and closes the devices (no callback runs after it) and frees the buffers.
    ~TGdiSound();
    TGdiSound(const TGdiSound&) = delete;
    TGdiSound& operator=(const TGdiSound&) = delete;

    // True when the sound records (the caller turns false into AVERROR(EIO)); failures are
    // logged.
    bool Open();
    // Adds the sound stream. 0 or AVERROR(ENOMEM).
    int AddStream();

    int StreamIndex() const { return FStreamIndex; }
    // The format the wave-in devices record in (also the stream's, unless mixing).
    const TWaveFormat& Format() const { return FFormat; }
    // The stream's sample format: the devices' PCM, or float while mixing.
    AVSampleFormat StreamFormat() const { return FStreamFmt; }
    // Bytes of each of the single device's buffers (0 while mixing).
    std::uint32_t BufferLength() const { return FHdr[0].buffer_length; }

    // What the device's parts share with the sound's delivery (also used by the mixed sound).
    AVFormatContext* LogContext() const { return FS; }
    TGdiTimeline& Timeline() const { return FTimeline; }
    TGdiPacketQueue& Queue() const { return FQueue; }
    // The wave-in device number of the URL's source.
    std::uint32_t Device() const { return FDeviceNumber; }
    static std::string ErrorText(TWaveResult code);
    // Logs ErrorText(code) at error level.
    void LogWaveError(TWaveResult code) const;
    // The capture-clock time of a filled buffer's first sample; *duration what it holds, in us.
    std::int64_t Stamp(const TWaveHdr* hdr, std::int64_t* duration) const;
    // Queues `bytes` of PCM whose first sample is at `stamp` as one packet, or drops them (before
    // the start, while paused, before the first frame). False when the device had to stop.
    bool Deliver(std::int64_t stamp, std::int64_t duration, const std::uint8_t* samples, int bytes);

private:
    static constexpr int kBuffers = 4;
    // FFormat from the sample rate, channels and FBits.
    void SetFormat();
    // Opens the single device on FFormat and hands it its buffers.
    bool OpenSingle();
    // Hands buffer FNext to the device (true on success; a failure stops the capture).
    bool QueueBuffer();
    static void Callback(IWaveIn* device, unsigned msg, void* instance, TWaveHdr* hdr);
    void OnMessage(unsigned msg, TWaveHdr* hdr);

    AVFormatContext* const FS;
    const TGdiSettings& FSettings;
    TGdiTimeline& FTimeline;
    TGdiPacketQueue& FQueue;
    const bool FWithScreen;
    int FStreamIndex = -1;
    TWaveFormat FFormat;
    int FBits = 16; // bits per sample the devices record in
    // The stream's packets: the devices' PCM, or the mixer's float output, stamped by its sample
    // count on the capture clock.
    AVSampleFormat FStreamFmt = AV_SAMPLE_FMT_S16;
    AVCodecID FStreamCodec = AV_CODEC_ID_PCM_S16LE;
    bool FOnCaptureClock = false;
    std::uint32_t FDeviceNumber = 0;
    // The single device, its buffers and the one to hand back next.
    std::unique_ptr<IWaveIn> FDevice;
    IWaveIn* FHandle = nullptr; // FDevice while it records; cleared when it closed by itself
    std::array<TWaveHdr, kBuffers> FHdr{};
    std::array<std::vector<std::uint8_t>, kBuffers> FBuf;
    int FNext = 0;
    // Both sources and their mixer while mixing (then FDevice is null).
    std::unique_ptr<TGdiMixedSound> FMixed;
};
