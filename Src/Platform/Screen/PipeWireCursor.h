// What the stream's buffers say about their pixels and the pointer: the byte order of the 32-bit
// picture formats, and the cursor metadata (position, hot spot, bitmap) a desktop attaches when
// asked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

// Largest cursor bitmap asked for in the metadata. A desktop offers one fixed size (GNOME:
// 384x384, room for large cursors on dense screens); when it lies outside the range asked for,
// no cursor metadata comes at all.
constexpr int kCursorMax = 512;

// The metadata size of a cursor with a bitmap of width x height.
constexpr std::size_t CursorMetaSize(int width, int height) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(width) * height * 4;
}

// How a 32-bit pixel format maps onto BGRA bytes: the byte offsets of blue, green and red.
struct TSwizzle {
    int b, g, r;
};

// False for a format that is not 32-bit RGB in some byte order.
bool SwizzleOf(spa_video_format format, TSwizzle* s);

// The pointer as the buffers have shown it so far.
struct TCursorState {
    bool known = false;
    bool visible = false;
    int x = 0, y = 0, xhot = 0, yhot = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // premultiplied 0xAARRGGBB
};

// Reads the cursor metadata of a buffer into `cursor`; a cursor without a new bitmap keeps the
// last one.
void ReadPipeWireCursor(const spa_buffer* buf, TCursorState* cursor);
