#include "WaveRing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pulse/def.h>

TWaveRing::TWaveRing(IWaveIn* device, const TWaveFormat& format, TWaveInProc callback,
                     void* instance)
    : FDevice(device), FCallback(callback), FInstance(instance),
      FSilence(format.bits_per_sample == 8 ? 0x80 : 0) {}

TWaveResult TWaveRing::Prepare(TWaveHdr* hdr) {
    if (!hdr || !hdr->data || hdr->buffer_length == 0)
        return PA_ERR_INVALID;
    hdr->flags |= WHDR_PREPARED;
    return 0;
}

TWaveResult TWaveRing::Add(TWaveHdr* hdr) {
    if (!hdr || !(hdr->flags & WHDR_PREPARED))
        return PA_ERR_INVALID;
    std::lock_guard lock(FLock);
    if (FEnded)
        return PA_ERR_BADSTATE;
    hdr->flags = (hdr->flags | WHDR_INQUEUE) & ~WHDR_DONE;
    hdr->bytes_recorded = 0;
    FQueue.push_back(hdr);
    return 0;
}

TWaveResult TWaveRing::Start() {
    std::lock_guard lock(FLock);
    if (FEnded)
        return PA_ERR_BADSTATE;
    FRecording = true;
    return 0;
}

TWaveResult TWaveRing::Reset(const std::function<void()>& wake) {
    std::unique_lock lock(FLock);
    FRecording = false;
    if (!FRunning) {
        FQueue.clear();
        FFill = 0;
        return 0;
    }
    const unsigned ticket = ++FResetRequests;
    lock.unlock();
    if (wake)
        wake();
    lock.lock();
    // The capture thread answers between two writes, or ends.
    if (!FChanged.wait_for(lock, std::chrono::seconds(2),
                           [&] { return FResetDone >= ticket || !FRunning; }))
        return PA_ERR_TIMEOUT;
    return 0;
}

void TWaveRing::Starting() {
    std::lock_guard lock(FLock);
    FRunning = !FEnded;
}

void TWaveRing::Open() {
    FCallback(FDevice, WIM_OPEN, FInstance, nullptr);
}

bool TWaveRing::Accepting() {
    std::lock_guard lock(FLock);
    return FRecording && !FQueue.empty();
}

std::size_t TWaveRing::Fill(const std::uint8_t* data, std::size_t n, TWaveHdr** full) {
    TWaveHdr* hdr = nullptr;
    std::size_t fill = 0;
    {
        std::lock_guard lock(FLock);
        if (!FRecording || FQueue.empty())
            return 0;
        hdr = FQueue.front();
        fill = FFill;
    }
    // Only this thread takes buffers off the queue, so the front one stays ours meanwhile.
    const std::size_t take = std::min<std::size_t>(n, hdr->buffer_length - fill);
    if (data)
        std::memcpy(hdr->data + fill, data, take);
    else
        std::memset(hdr->data + fill, FSilence, take);
    fill += take;
    const bool done = fill >= hdr->buffer_length;
    std::lock_guard lock(FLock);
    FFill = done ? 0 : fill;
    if (done) {
        FQueue.pop_front();
        *full = hdr;
    }
    return take;
}

void TWaveRing::Deliver(TWaveHdr* hdr) {
    hdr->bytes_recorded = hdr->buffer_length;
    hdr->flags = (hdr->flags | WHDR_DONE) & ~WHDR_INQUEUE;
    FCallback(FDevice, WIM_DATA, FInstance, hdr);
}

void TWaveRing::ServeReset() {
    std::deque<TWaveHdr*> back;
    unsigned ticket;
    {
        std::lock_guard lock(FLock);
        ticket = FResetRequests;
        if (FResetDone == ticket)
            return;
        back.swap(FQueue);
        for (TWaveHdr* hdr : back)
            hdr->bytes_recorded = 0;
        if (!back.empty())
            back.front()->bytes_recorded = std::uint32_t(FFill);
        FFill = 0;
    }
    for (TWaveHdr* hdr : back) {
        hdr->flags = (hdr->flags | WHDR_DONE) & ~WHDR_INQUEUE;
        hdr->latency_us = 0;
        hdr->done_time_us = 0;
        FCallback(FDevice, WIM_DATA, FInstance, hdr);
    }
    {
        std::lock_guard lock(FLock);
        FResetDone = ticket;
    }
    FChanged.notify_all();
}

void TWaveRing::End() {
    {
        std::lock_guard lock(FLock);
        FEnded = true;
        FRunning = false;
        FRecording = false;
        FQueue.clear();
        FFill = 0;
    }
    FChanged.notify_all();
    FCallback(FDevice, WIM_CLOSE, FInstance, nullptr);
}
