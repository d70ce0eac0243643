// The wave-in buffer protocol, shared by every wave-in device: the caller's prepared buffers
// queued in order, filled from a stream of samples and handed back with WIM_DATA when full,
// WIM_OPEN and WIM_CLOSE from the capture thread, and reset, which hands back every queued
// buffer with what it holds (the front one may be partly filled, the others are empty).
//
// Two sides: the caller's thread (Starting, Prepare, Add, Start, Reset) and the capture thread
// (Open, Write, ServeReset, End), which alone runs the callback.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "WaveIn.h"

class TWaveRing {
public:
    TWaveRing(IWaveIn* device, const TWaveFormat& format, TWaveInProc callback, void* instance);
    TWaveRing(const TWaveRing&) = delete;
    TWaveRing& operator=(const TWaveRing&) = delete;

    // Caller's side. The owner calls Starting just before it starts the capture thread.
    void Starting();
    TWaveResult Prepare(TWaveHdr* hdr);
    // PA_ERR_INVALID for an unprepared buffer, PA_ERR_BADSTATE once the device ended.
    TWaveResult Add(TWaveHdr* hdr);
    TWaveResult Start();
    // Stops recording; the capture thread hands back the queued buffers at its next ServeReset.
    // `wake` interrupts its wait. Returns when they came back, or at once when the capture
    // thread has not begun or has ended (the queue is then just emptied); PA_ERR_TIMEOUT when
    // the thread did not answer within two seconds.
    TWaveResult Reset(const std::function<void()>& wake);

    // Capture thread's side. Open sends WIM_OPEN.
    void Open();
    // True when a write would land in a buffer: recording, with a buffer queued.
    bool Accepting();
    // Copies `n` bytes (null data = silence) into the queued buffers; each buffer that gets full
    // goes back with WIM_DATA after stamp(hdr, consumed) set its latency_us and done_time_us
    // (consumed: the bytes of this write taken up to and including that buffer). What finds no
    // buffer, or comes while not recording, is lost, as with any recorder that is not read in
    // time. Returns the number of buffers handed back.
    template <class Stamp> int Write(const std::uint8_t* data, std::size_t n, Stamp stamp) {
        int done = 0;
        std::size_t off = 0;
        while (off < n) {
            TWaveHdr* full = nullptr;
            const std::size_t took = Fill(data ? data + off : nullptr, n - off, &full);
            if (took == 0)
                break;
            off += took;
            if (full) {
                stamp(full, off);
                Deliver(full);
                ++done;
            }
        }
        return done;
    }
    // Answers a pending Reset; call between writes.
    void ServeReset();
    // The thread is ending: the queue is dropped, Add fails from now on, Reset returns; then
    // WIM_CLOSE.
    void End();

private:
    std::size_t Fill(const std::uint8_t* data, std::size_t n, TWaveHdr** full);
    void Deliver(TWaveHdr* hdr);

    IWaveIn* FDevice;
    TWaveInProc FCallback;
    void* FInstance;
    std::uint8_t FSilence;

    std::mutex FLock; // guards everything below
    std::condition_variable FChanged;
    std::deque<TWaveHdr*> FQueue;
    std::size_t FFill = 0; // bytes already in the front buffer
    bool FRecording = false;
    bool FRunning = false; // between Starting and End
    bool FEnded = false;
    unsigned FResetRequests = 0;
    unsigned FResetDone = 0;
};
