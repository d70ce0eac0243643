// The capture device's packet queue: producers (the grab thread, the wave-in callback) append
// packets, the reader takes them in order. A packet is allocated and filled before the lock is
// taken; the lock only links and unlinks nodes, so a producer copying a whole frame never holds
// up the reader or the other producer.
//
// The real-time buffer rule lives here too: a grabbed frame is dropped when the queued payload
// fills the buffer past a threshold that rotates through 62, 75, 87 and 100 %, so that a queue
// near its limit keeps some frames instead of none. The queue counts grabbed, delivered and
// dropped frames and logs one summary line at the end.
//
// The queue also carries the device's stop: a producer that has to end the capture, or the
// teardown, stops it with the error that ended it, and the reader gets that error (or EOF).
//
// Threads: every method may be called from any thread; the packets and counts are guarded by the
// queue's own lock, the stop state is atomic.
//
// Frames come from a pool of buffers of their size, so that a recording reuses the memory of
// frames the encoder is done with instead of mapping (and the kernel clearing) fresh pages for
// every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

class TGdiPacketQueue {
public:
    // log_ctx: what av_log gets (the device's AVFormatContext); limit: the real-time buffer in
    // bytes, 0 = no limit (nothing is ever dropped).
    TGdiPacketQueue(void* log_ctx, std::uint64_t limit);
    ~TGdiPacketQueue(); // frees the packets still queued
    TGdiPacketQueue(const TGdiPacketQueue&) = delete;
    TGdiPacketQueue& operator=(const TGdiPacketQueue&) = delete;

    // The drop rule for one grabbed frame: counts it as grabbed and, when the queue is too full,
    // as dropped with the message "real-time buffer N% full! frame dropped!" (at most one line a
    // second; a line after more drops says "K frames dropped!"). True = drop it.
    bool DropFrame();

    // Appends a packet of `size` bytes for `stream` stamped `pts`, whose payload `fill` writes
    // (fill(uint8_t* data) returns 0 or a negative AVERROR). The packet is made and filled
    // without the lock. `frame` counts it as a delivered video frame. Returns 0,
    // AVERROR(ENOMEM) or what fill returned; nothing is queued on failure.
    template <class Fill> int Push(int stream, std::int64_t pts, int size, bool frame, Fill fill) {
        std::unique_ptr<TNode> node = MakeNode(stream, pts, size);
        if (!node)
            return AVERROR(ENOMEM);
        if (int e = fill(node->pkt->data))
            return e;
        Link(std::move(node), frame);
        return 0;
    }

    // Appends a packet of the first `size` bytes of `buf` (its payload must be followed by
    // AV_INPUT_BUFFER_PADDING_SIZE zero bytes), taking the reference: a frame handed on as it was
    // grabbed. Returns 0 or AVERROR(ENOMEM); buf is released either way on failure.
    int PushBuffer(int stream, std::int64_t pts, AVBufferRef* buf, int size, bool frame);

    // Moves the oldest packet into *out and returns its size, or returns -1 when the queue is
    // empty. Either way the queue's event is reset.
    int Pop(AVPacket* out);
    // Waits until the event is set (a packet was appended, or Wake()) or `timeout` passed;
    // true when it was set.
    bool Wait(std::chrono::milliseconds timeout);
    // Sets the event: a waiting reader returns.
    void Wake();

    // Stops the device: notes `error` when it is non-zero (a negative AVERROR), marks the queue
    // stopped and wakes the reader.
    void Stop(int error);
    bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
    // What the reader gets once stopped: the error, or AVERROR_EOF without one.
    int StopResult() const {
        const int err = FError.load(std::memory_order_acquire);
        return err < 0 ? err : AVERROR_EOF;
    }

    // Payload bytes queued.
    std::int64_t Bytes() const;
    // Frames grabbed (kept and dropped), delivered (queued) and dropped.
    struct TFrameCounts {
        std::int64_t grabbed, delivered, dropped;
    };
    TFrameCounts FrameCounts() const;
    // "N of M frames dropped by the real-time buffer" at info level.
    void LogSummary() const;

private:
    struct TNode {
        AVPacket* pkt = nullptr;
        TNode* next = nullptr;
        ~TNode() { av_packet_free(&pkt); }
    };
    std::unique_ptr<TNode> MakeNode(int stream, std::int64_t pts, int size);
    std::unique_ptr<TNode> NewNode();
    // A buffer of `size` bytes plus zeroed padding from the pool of that size, or null.
    AVBufferRef* PooledBuffer(int size);
    void Link(std::unique_ptr<TNode> node, bool frame);

    void* FLogCtx;
    std::atomic<bool> FStopped{false};
    std::atomic<int> FError{0};
    const std::uint64_t FLimit;
    std::mutex FPoolLock; // guards the pool's choice; getting a buffer is thread-safe
    AVBufferPool* FPool = nullptr;
    int FPoolSize = 0;
    mutable std::mutex FLock; // guards everything below
    std::condition_variable FEvent;
    bool FEventSet = false;
    TNode* FHead = nullptr;
    TNode* FTail = nullptr;
    std::int64_t FBytes = 0;
    std::int64_t FGrabbed = 0; // frames checked by the drop rule; picks the threshold
    std::int64_t FDelivered = 0;
    std::int64_t FDropped = 0;
    std::int64_t FUnreported = 0; // dropped since the last line in the log
    bool FReported = false;
    std::chrono::steady_clock::time_point FLastReport;
    static constexpr std::chrono::seconds kReportEvery{1};
};
