// The sound of two sources at once: the URL's source and the desktop's sound (the default
// output's monitor), each on a wave-in device of its own with four short buffers, both fed into
// one mixer whose output (float, on the capture clock) the sound part delivers as the stream's
// packets. When one source ends
// during the recording the other goes on alone; the sound ends when both have.
//
// Threads: Open and the destructor run on the device's open/close thread; the two capture
// threads' callbacks are serialised by FLock, which guards the mixer and the sources' buffers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "SoundMixer.h"
#include "WaveIn.h"

class TGdiSound;

class TGdiMixedSound {
public:
    // Opens both sources into *out: 1 when both record, 0 when the desktop's sound cannot be
    // recorded (logged; *out is empty and the caller records the URL's source alone), -1 on a
    // failure that is logged (*out holds what was opened, for the caller to close).
    static int Open(TGdiSound& sound, std::unique_ptr<TGdiMixedSound>& out);
    // Stops and closes both (no callback runs after it) and logs how much of each source came
    // too late to be mixed.
    ~TGdiMixedSound();
    TGdiMixedSound(const TGdiMixedSound&) = delete;
    TGdiMixedSound& operator=(const TGdiMixedSound&) = delete;

    explicit TGdiMixedSound(TGdiSound& sound);

private:
    static constexpr int kBuffers = 4;
    struct TSource {
        TGdiMixedSound* owner = nullptr;
        int index = -1;        // in the mixer
        const char* name = ""; // for the log
        std::unique_ptr<IWaveIn> device;
        IWaveIn* handle = nullptr; // cleared when the source ended by itself
        std::array<TWaveHdr, kBuffers> hdr{};
        std::array<std::vector<std::uint8_t>, kBuffers> buf;
        int next = 0; // the buffer to hand back next
    };
    // Opens one source and queues its buffers; it records once started.
    TWaveResult OpenSource(TSource& src, std::uint32_t device, const TWaveFormat& f);
    void Deliver(const float* samples, int frames, std::int64_t stamp);
    void SourceEnded(TSource& src);
    void HandBack(TSource& src);
    static void Callback(IWaveIn* device, unsigned msg, void* instance, TWaveHdr* hdr);
    void OnMessage(TSource& src, unsigned msg, TWaveHdr* hdr);

    TGdiSound& FSound;
    std::mutex FLock; // serialises the two capture threads' use of the mixer; guards what follows
    TSoundMixer FMixer;
    std::array<TSource, 2> FSources;
    int FAlive = 0;
    bool FStopped = false; // the device stopped on a failure of the mix
    // Set before the devices are reset and closed: their last callbacks are ignored.
    std::atomic<bool> FClosing{false};
};
