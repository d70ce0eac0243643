#include "PipeWireCursor.h"

#include <algorithm>

namespace {

bool hasAlpha(spa_video_format format) {
    return format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBA ||
           format == SPA_VIDEO_FORMAT_ARGB || format == SPA_VIDEO_FORMAT_ABGR;
}

} // namespace

bool SwizzleOf(spa_video_format format, TSwizzle* s) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        *s = {0, 1, 2};
        return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        *s = {2, 1, 0};
        return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
        *s = {3, 2, 1};
        return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
        *s = {1, 2, 3};
        return true;
    default:
        return false;
    }
}

void ReadPipeWireCursor(const spa_buffer* buf, TCursorState* cursor) {
    const auto* meta = static_cast<const spa_meta_cursor*>(
        spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!meta || !spa_meta_cursor_is_valid(meta))
        return;
    cursor->known = true;
    cursor->visible = true;
    cursor->x = meta->position.x;
    cursor->y = meta->position.y;
    cursor->xhot = meta->hotspot.x;
    cursor->yhot = meta->hotspot.y;
    if (meta->bitmap_offset < sizeof(spa_meta_cursor))
        return;
    const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(
        reinterpret_cast<const std::uint8_t*>(meta) + meta->bitmap_offset);
    if (bitmap->format == 0)
        return;
    if (bitmap->offset < sizeof(spa_meta_bitmap) || bitmap->size.width == 0 ||
        bitmap->size.height == 0) {
        cursor->visible = false; // an empty bitmap: the cursor is invisible
        return;
    }
    TSwizzle sw{};
    const auto format = spa_video_format(bitmap->format);
    const int w = int(std::min<std::uint32_t>(bitmap->size.width, kCursorMax));
    const int h = int(std::min<std::uint32_t>(bitmap->size.height, kCursorMax));
    if (!SwizzleOf(format, &sw))
        return;
    const bool alpha = hasAlpha(format);
    const int alphaAt = 6 - sw.b - sw.g - sw.r; // the fourth byte
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bitmap) + bitmap->offset;
    cursor->width = w;
    cursor->height = h;
    cursor->pixels.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = pixels + std::ptrdiff_t(y) * bitmap->stride;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * 4;
            const std::uint32_t a = alpha ? p[alphaAt] : 255;
            // Compositors send straight alpha; the blend expects premultiplied.
            const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            cursor->pixels[std::size_t(y) * w + x] =
                (a << 24) | (pre(p[sw.r]) << 16) | (pre(p[sw.g]) << 8) | pre(p[sw.b]);
        }
    }
}
