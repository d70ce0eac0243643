#include "GdiPacketQueue.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/log.h>
}

namespace {

// Packets at least this large (pictures) come from the pool; sound packets are small.
constexpr int kPooledSize = 64 * 1024;

} // namespace

TGdiPacketQueue::TGdiPacketQueue(void* log_ctx, std::uint64_t limit)
    : FLogCtx(log_ctx), FLimit(limit) {}

TGdiPacketQueue::~TGdiPacketQueue() {
    while (TNode* node = FHead) {
        FHead = node->next;
        delete node;
    }
    // Buffers still held by packets outside the queue free themselves when released.
    av_buffer_pool_uninit(&FPool);
}

AVBufferRef* TGdiPacketQueue::PooledBuffer(int size) {
    AVBufferRef* buf = nullptr;
    {
        std::lock_guard lock(FPoolLock);
        if (!FPool || FPoolSize != size) {
            av_buffer_pool_uninit(&FPool);
            FPool = av_buffer_pool_init(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
            FPoolSize = FPool ? size : 0;
        }
        if (FPool)
            buf = av_buffer_pool_get(FPool);
    }
    if (buf)
        std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return buf;
}

bool TGdiPacketQueue::DropFrame() {
    static const unsigned kDropScore[4] = {62, 75, 87, 100};
    std::int64_t fullness = 0;
    std::int64_t report = 0;
    {
        std::lock_guard lock(FLock);
        // Without a real-time buffer there is nothing to measure against: keep every frame.
        fullness = FLimit ? FBytes * 100 / std::int64_t(FLimit) : 0;
        ++FGrabbed;
        if (std::uint64_t(fullness) < kDropScore[FGrabbed % 4])
            return false;
        ++FDropped;
        ++FUnreported;
        // One line a second at most, with the count since the last: a bad minute must not
        // flood the log (the summary at the end has them all).
        const auto now = std::chrono::steady_clock::now();
        if (FReported && now - FLastReport < kReportEvery)
            return true;
        FReported = true;
        FLastReport = now;
        report = FUnreported;
        FUnreported = 0;
    }
    if (report == 1)
        av_log(FLogCtx, AV_LOG_ERROR, "real-time buffer %d%% full! frame dropped!\n",
               int(fullness));
    else
        av_log(FLogCtx, AV_LOG_ERROR, "real-time buffer %d%% full! %lld frames dropped!\n",
               int(fullness), static_cast<long long>(report));
    return true;
}

std::unique_ptr<TGdiPacketQueue::TNode> TGdiPacketQueue::NewNode() {
    std::unique_ptr<TNode> node(new (std::nothrow) TNode);
    if (!node)
        return nullptr;
    node->pkt = av_packet_alloc();
    if (!node->pkt)
        return nullptr;
    return node;
}

int TGdiPacketQueue::PushBuffer(int stream, std::int64_t pts, AVBufferRef* buf, int size,
                                bool frame) {
    std::unique_ptr<TNode> node = NewNode();
    if (!node) {
        av_buffer_unref(&buf);
        return AVERROR(ENOMEM);
    }
    node->pkt->stream_index = stream;
    node->pkt->pts = pts;
    node->pkt->buf = buf;
    node->pkt->data = buf->data;
    node->pkt->size = size;
    Link(std::move(node), frame);
    return 0;
}

std::unique_ptr<TGdiPacketQueue::TNode> TGdiPacketQueue::MakeNode(int stream, std::int64_t pts,
                                                                  int size) {
    std::unique_ptr<TNode> node = NewNode();
    if (!node)
        return nullptr;
    if (size >= kPooledSize) {
        node->pkt->buf = PooledBuffer(size);
        if (!node->pkt->buf)
            return nullptr;
        node->pkt->data = node->pkt->buf->data;
        node->pkt->size = size;
    } else if (av_new_packet(node->pkt, size) < 0) {
        return nullptr;
    }
    node->pkt->stream_index = stream;
    node->pkt->pts = pts;
    return node;
}

void TGdiPacketQueue::Link(std::unique_ptr<TNode> node, bool frame) {
    TNode* n = node.release();
    std::lock_guard lock(FLock);
    if (FTail)
        FTail->next = n;
    else
        FHead = n;
    FTail = n;
    FBytes += n->pkt->size;
    if (frame)
        ++FDelivered;
    FEventSet = true;
    FEvent.notify_all();
}

int TGdiPacketQueue::Pop(AVPacket* out) {
    std::unique_ptr<TNode> node;
    {
        std::lock_guard lock(FLock);
        FEventSet = false;
        if (!FHead)
            return -1;
        node.reset(FHead);
        FHead = FHead->next;
        if (!FHead)
            FTail = nullptr;
        FBytes -= node->pkt->size;
    }
    av_packet_move_ref(out, node->pkt);
    return out->size;
}

bool TGdiPacketQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FEvent.wait_for(lock, timeout, [this] { return FEventSet; });
}

void TGdiPacketQueue::Wake() {
    std::lock_guard lock(FLock);
    FEventSet = true;
    FEvent.notify_all();
}

void TGdiPacketQueue::Stop(int error) {
    if (error)
        FError.store(error, std::memory_order_release);
    FStopped.store(true, std::memory_order_release);
    Wake();
}

std::int64_t TGdiPacketQueue::Bytes() const {
    std::lock_guard lock(FLock);
    return FBytes;
}

TGdiPacketQueue::TFrameCounts TGdiPacketQueue::FrameCounts() const {
    std::lock_guard lock(FLock);
    return {FGrabbed, FDelivered, FDropped};
}

void TGdiPacketQueue::LogSummary() const {
    const TFrameCounts n = FrameCounts();
    av_log(FLogCtx, AV_LOG_INFO, "real-time buffer: %lld of %lld frames dropped\n",
           static_cast<long long>(n.dropped), static_cast<long long>(n.grabbed));
}
