// The cursor blended into 16-bit pictures of both layouts (depth 15: 5-5-5, depth 16: 5-6-5).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ScreenSource.h"

namespace {

struct TBlendCase {
    const char* what;
    int depth;
    std::uint16_t under;  // the picture's pixel
    std::uint32_t cursor; // premultiplied ARGB
    std::uint16_t expect;
};

TEST(BlendCursor, SixteenBitPixelsOfBothLayouts) {
    const TBlendCase cases[] = {
        {"opaque white on black, 555", 15, 0x0000, 0xffffffff, 0x7fff},
        {"opaque white on black, 565", 16, 0x0000, 0xffffffff, 0xffff},
        {"opaque red, 555", 15, 0x0000, 0xffff0000, 0x7c00},
        {"opaque red, 565", 16, 0x0000, 0xffff0000, 0xf800},
        {"opaque green, 565 keeps six bits", 16, 0x0000, 0xff00ff00, 0x07e0},
        {"transparent leaves the picture, 565", 16, 0x1234, 0x00000000, 0x1234},
        {"half black over white, 555", 15, 0x7fff, 0x80000000, 0x3def},
    };
    for (const TBlendCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image{std::uint8_t(c.under & 0xff), std::uint8_t(c.under >> 8)};
        TCursorImage cursor;
        cursor.width = cursor.height = 1;
        cursor.pixels = {c.cursor};
        ASSERT_TRUE(BlendCursor(image.data(), 1, 1, 2, 16, c.depth, cursor, 0, 0));
        EXPECT_EQ(std::uint16_t(image[0] | (image[1] << 8)), c.expect);
    }
}

} // namespace
