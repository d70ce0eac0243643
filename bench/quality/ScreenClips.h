// Synthetic screen content of 1280x720 at 30 fps for the benchmarks: a nearly still document
// with a blinking caret and a moving pointer, and a code editor that scrolls a line at a time
// beside a small video window; written as y4m clips.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline constexpr int W = 1280, H = 720, FPS = 30;

struct TPicture {
    std::vector<uint8_t> y, u, v;
    TPicture() : y(W * H), u(W * H / 4), v(W * H / 4) {}
    // A rectangle in one colour (Y, U, V), clipped to the picture.
    void Fill(int x, int y0, int w, int h, uint8_t cy, uint8_t cu, uint8_t cv) {
        const int x1 = std::max(0, x), y1 = std::max(0, y0);
        const int x2 = std::min(W, x + w), y2 = std::min(H, y0 + h);
        for (int r = y1; r < y2; ++r)
            for (int c = x1; c < x2; ++c) {
                y[r * W + c] = cy;
                u[(r / 2) * (W / 2) + c / 2] = cu;
                v[(r / 2) * (W / 2) + c / 2] = cv;
            }
    }
    // A mouse pointer: a white arrow with a black edge.
    void Pointer(int x, int y0) {
        for (int r = 0; r < 20; ++r) {
            Fill(x, y0 + r, r / 2 + 2, 1, 0, 128, 128);
            Fill(x + 1, y0 + r, r / 2, 1, 235, 128, 128);
        }
    }
};

inline uint32_t hash(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    return a ^ (a >> 16);
}

// Words of a text line as grey blocks, the same for the same line number.
inline void TextLine(TPicture& p, int line, int x0, int y0, int width, bool dark) {
    int x = x0;
    for (int word = 0; x < x0 + width; ++word) {
        const uint32_t h = hash(static_cast<uint32_t>(line * 131 + word));
        const int len = 12 + static_cast<int>(h % 70);
        if (x + len > x0 + width || (h >> 8) % 11 == 0)
            break;
        const uint8_t cu = dark ? static_cast<uint8_t>(100 + (h >> 12) % 60) : 128;
        const uint8_t cv = dark ? static_cast<uint8_t>(100 + (h >> 18) % 60) : 128;
        p.Fill(x, y0 + 4, len, 9, dark ? 170 : 40, cu, cv);
        x += len + 7;
    }
}

inline void StillFrame(TPicture& p, int k) {
    p.Fill(0, 0, W, H, 200, 128, 128);              // desktop
    p.Fill(0, 0, W, 28, 60, 140, 120);              // title bar
    p.Fill(80, 50, W - 160, H - 60, 235, 128, 128); // page
    for (int line = 0; line < 30; ++line)
        TextLine(p, line, 120, 80 + line * 20, W - 260, false);
    if ((k / 15) % 2 == 0)
        p.Fill(420, 80 + 12 * 20 + 2, 2, 16, 16, 128, 128); // caret
    const double t = k / double(FPS);
    p.Pointer(static_cast<int>(640 + 400 * std::sin(t * 0.7)),
              static_cast<int>(360 + 200 * std::sin(t * 1.1)));
}

inline void EditorFrame(TPicture& p, int k) {
    p.Fill(0, 0, W, H, 30, 130, 126);
    p.Fill(0, 0, 60, H, 45, 128, 128); // line numbers
    const int first = k / 10;          // a line every third of a second
    for (int row = 0; row < H / 20; ++row) {
        p.Fill(10, row * 20 + 6, 30, 8, 110, 128, 128);
        const int line = first + row;
        const int indent = static_cast<int>(hash(static_cast<uint32_t>(line)) % 4) * 28;
        TextLine(p, line, 70 + indent, row * 20, 760 - indent, true);
    }
    // A small video: moving gradients and a bouncing ball.
    const int vx = 880, vy = 420, vw = 360, vh = 240;
    for (int r = 0; r < vh; ++r)
        for (int c = 0; c < vw; c += 4) {
            const uint8_t yy = static_cast<uint8_t>(128 + 60 * std::sin((c + 3 * k) * 0.03) *
                                                              std::cos((r - 2 * k) * 0.05));
            p.Fill(vx + c, vy + r, 4, 1, yy, static_cast<uint8_t>(128 + (r + k) % 40 - 20),
                   static_cast<uint8_t>(128 + (c - k) % 40 - 20));
        }
    p.Fill(vx + (k * 7) % (vw - 40), vy + std::abs((k * 5) % (2 * (vh - 40)) - (vh - 40)), 40, 40,
           210, 90, 170);
}

inline void WriteClip(const std::string& path, int frames, void (*draw)(TPicture&, int)) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << W << " H" << H << " F" << FPS << ":1 Ip A1:1 C420jpeg\n";
    TPicture p;
    for (int k = 0; k < frames; ++k) {
        draw(p, k);
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(p.y.data()), static_cast<long>(p.y.size()));
        out.write(reinterpret_cast<const char*>(p.u.data()), static_cast<long>(p.u.size()));
        out.write(reinterpret_cast<const char*>(p.v.data()), static_cast<long>(p.v.size()));
    }
}
