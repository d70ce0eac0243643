// The capture device behind the input format's entry points: the settings parsed at open, the
// time line, the packet queue, and the screen and sound parts, each owning what it holds.
//
// Threads: the constructor, Open and the destructor run on the open/close thread (Open on the
// GUI thread, as it may show the frame window); ReadPacket on the reader's thread; CaptureTime
// and Diagnostics on any thread. The parts state their own rules.
#pragma once

#include <memory>

#include "GDICapture.h"
#include "GdiPacketQueue.h"
#include "GdiScreen.h"
#include "GdiSettings.h"
#include "GdiSound.h"
#include "GdiTimeline.h"

class TGdiDevice {
public:
    TGdiDevice(AVFormatContext* s, const TGdiSettings& settings);
    // The teardown: stops the queue, joins the grab thread, logs the summary of a capture that
    // started, closes the sound devices (no callback runs after it), releases the screen source
    // and the frame window, and frees the packets still queued.
    ~TGdiDevice();
    TGdiDevice(const TGdiDevice&) = delete;
    TGdiDevice& operator=(const TGdiDevice&) = delete;

    // Opens the screen and the sound the settings ask for and adds their streams: 0 or a
    // negative AVERROR (logged); on failure the caller destroys the device.
    int Open();
    // read_packet: see gdi_read_packet.
    int ReadPacket(AVPacket* pkt);
    std::int64_t CaptureTime() const { return FTimeline.CaptureTime(); }
    TGdiDiagnostics Diagnostics() const;

    const TGdiSettings& Settings() const { return FSettings; }
    const TGdiSound* Sound() const { return FSound.get(); }
    TGdiPacketQueue& Queue() { return FQueue; }

private:
    AVFormatContext* const FS;
    const TGdiSettings FSettings;
    // Declared first, destroyed last: the parts queue into it until they are gone.
    TGdiPacketQueue FQueue;
    TGdiTimeline FTimeline;
    std::unique_ptr<TGdiScreen> FScreen;
    std::unique_ptr<TGdiSound> FSound;
};
