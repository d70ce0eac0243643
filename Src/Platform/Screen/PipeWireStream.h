// A PipeWire video stream of a captured monitor, as the desktop portal hands it out: connected
// through the remote's file descriptor, negotiated in shared-memory buffers (never DMA-BUF), on a
// loop thread of its own. The stream keeps the newest buffer it has received until a newer one
// arrives, so readers always copy from the latest picture; a compositor sends a buffer only when
// the screen changes, and the held one stands for the unchanged screen meanwhile.
#pragma once

#include "ScreenSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TPipeWireStream {
public:
    // What the owner hears from the loop thread: the first picture has arrived, or the stream
    // has ended (the compositor, the portal or the PipeWire server went away). Called on the
    // loop thread; the handler must not block and must not call back into the stream.
    struct TEvents {
        std::function<void()> FirstFrame;
        std::function<void(const std::string& reason)> Ended;
    };

    // Takes ownership of `fd` (closed on every path). `wantCursorMeta` asks for the cursor as
    // metadata beside the picture; `wantCrop` for the part of each buffer that holds the picture
    // (a window's stream may be larger than the window, which then fills only its top-left
    // part), and the stream then is that part. Null with the reason in *error when the stream
    // cannot be made or connected.
    static std::unique_ptr<TPipeWireStream> Connect(int fd, std::uint32_t node, bool wantCursorMeta,
                                                    TEvents events, std::string* error,
                                                    bool wantCrop = false);
    ~TPipeWireStream();
    TPipeWireStream(const TPipeWireStream&) = delete;
    TPipeWireStream& operator=(const TPipeWireStream&) = delete;

    // The picture size in pixels: the negotiated one, or the newest crop's; 0 x 0 until the
    // format is known.
    void Size(int* width, int* height) const;
    bool HasFrame() const;
    // Set once the stream has ended; it never recovers.
    bool Ended() const;
    // Ends it from outside (the portal session was closed): readers fail from now on.
    void End(const std::string& reason);
    std::string EndReason() const;

    // Copies the width x height rectangle at (x, y) of the newest picture into `dst` as BGRA
    // (rows `dstStride` bytes apart). Parts outside the picture, and the whole rectangle before
    // the first picture, come out black. Returns false once the stream has ended.
    bool CopyRect(int x, int y, int width, int height, std::uint8_t* dst, long dstStride) const;
    // The cursor from the newest metadata: false when none has been received; a hidden cursor
    // comes back with `hidden` set.
    bool Cursor(TCursorImage* cursor) const;

    // Frames received and pictures the stream could not use (a format or buffer it cannot read),
    // for benchmarks and logs.
    std::uint64_t FramesReceived() const;

    struct TImpl;

private:
    explicit TPipeWireStream(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> FImpl;
};
