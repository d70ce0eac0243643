#include "OverlayPainter.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kHaloRadius = 28;
constexpr std::uint32_t kHaloColour = 0xffe040; // warm yellow
constexpr int kHaloAlpha = 120;                 // at its centre
constexpr double kRingStart = 8, kRingGrowth = 24, kRingWidth = 4;
constexpr int kRingAlpha = 235;

std::uint32_t premultiplied(std::uint32_t rgb, double alpha) {
    const std::uint32_t a = std::uint32_t(std::lround(std::clamp(alpha, 0.0, 255.0)));
    const std::uint32_t r = ((rgb >> 16) & 0xff) * a / 255, g = ((rgb >> 8) & 0xff) * a / 255,
                        b = (rgb & 0xff) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

void resize(TCursorImage& sprite, int size) {
    sprite.width = sprite.height = size;
    sprite.pixels.assign(std::size_t(size) * std::size_t(size), 0);
}

} // namespace

// Looking a font up costs more than drawing a line of text with it, so the box keeps its own.
struct TOverlayPainter::TFont {
    explicit TFont(int px) : font(boxFont(px)), metrics(font) {}
    static QFont boxFont(int px) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(px);
        f.setBold(true);
        return f;
    }
    QFont font;
    QFontMetrics metrics;
};

TOverlayPainter::TOverlayPainter() = default;
TOverlayPainter::~TOverlayPainter() = default;

std::uint32_t TOverlayPainter::RingColour(TPointerButton button) {
    switch (button) {
    case TPointerButton::Left:
        return 0xf03030; // red
    case TPointerButton::Middle:
        return 0x30c040; // green
    case TPointerButton::Right:
        break;
    }
    return 0x3070ff; // blue
}

void TOverlayPainter::blend(const TFrameView& frame, const TCursorImage& sprite, int x, int y) {
    BlendCursor(frame.pixels, frame.width, frame.height, frame.bytes_per_row, frame.bits_per_pixel,
                frame.depth, sprite, x, y);
}

void TOverlayPainter::PaintHalo(const TFrameView& frame, int x, int y) {
    const int size = 2 * kHaloRadius + 1;
    if (FHalo.width != size) {
        resize(FHalo, size);
        for (int yy = 0; yy < size; ++yy)
            for (int xx = 0; xx < size; ++xx) {
                const double d = std::hypot(xx - kHaloRadius, yy - kHaloRadius) / kHaloRadius;
                if (d < 1) {
                    // Full in the middle, fading smoothly to nothing at the edge.
                    const double fade = 1 - d * d;
                    FHalo.pixels[std::size_t(yy) * size + xx] =
                        premultiplied(kHaloColour, kHaloAlpha * fade * fade);
                }
            }
    }
    blend(frame, FHalo, x - kHaloRadius, y - kHaloRadius);
}

void TOverlayPainter::PaintRing(const TFrameView& frame, TPointerButton button, int x, int y,
                                std::int64_t age_us) {
    if (age_us < 0 || age_us >= kRingUs)
        return;
    const double t = double(age_us) / kRingUs;
    const double radius = kRingStart + kRingGrowth * t;
    const double alpha = kRingAlpha * (1 - t);
    const int half = int(std::ceil(radius + kRingWidth)) + 1;
    const int size = 2 * half + 1;
    resize(FRing, size);
    const std::uint32_t colour = RingColour(button);
    for (int yy = 0; yy < size; ++yy)
        for (int xx = 0; xx < size; ++xx) {
            // Coverage of the ring's band, soft over one pixel at each side.
            const double dx = xx - half, dy = yy - half;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double cover = std::clamp(kRingWidth / 2 + 0.5 - std::abs(d - radius), 0.0, 1.0);
            if (cover > 0)
                FRing.pixels[std::size_t(yy) * size + xx] = premultiplied(colour, alpha * cover);
        }
    blend(frame, FRing, x - half, y - half);
}

const TCursorImage& TOverlayPainter::KeyBox(const std::string& text, int frame_width,
                                            int frame_height, int* x, int* y) {
    const int px = std::clamp(frame_height / 28, 12, 48);
    const int margin = std::max(8, frame_height / 14);
    if (text != FBoxText || frame_width != FBoxFrameWidth || frame_height != FBoxFrameHeight) {
        FBoxText = text;
        FBoxFrameWidth = frame_width;
        FBoxFrameHeight = frame_height;
        const int pad = px / 2;
        const int maxText = std::max(1, frame_width - 2 * pad - 16);
        // Fonts exist only with a GUI application; without one the box stays empty.
        const bool fonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
        if (fonts && (!FFont || FFont->font.pixelSize() != px))
            FFont = std::make_unique<TFont>(px);
        QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        int textWidth = px * int(shown.size()) / 2;
        if (fonts) {
            shown = FFont->metrics.elidedText(shown, Qt::ElideLeft, maxText);
            textWidth = FFont->metrics.horizontalAdvance(shown);
        }
        const int w = std::min(textWidth, maxText) + 2 * pad;
        const int h = px + 2 * pad;
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath box;
            box.addRoundedRect(QRectF(0, 0, w, h), px / 3.0, px / 3.0);
            p.fillPath(box, QColor(20, 20, 20, 200));
            if (fonts) {
                p.setFont(FFont->font);
                p.setPen(Qt::white);
                p.drawText(QRect(pad, 0, w - 2 * pad, h), Qt::AlignCenter, shown);
            }
        }
        FBox.width = w;
        FBox.height = h;
        FBox.pixels.resize(std::size_t(w) * std::size_t(h));
        for (int row = 0; row < h; ++row)
            std::memcpy(FBox.pixels.data() + std::size_t(row) * w, image.constScanLine(row),
                        std::size_t(w) * 4);
    }
    *x = (frame_width - FBox.width) / 2;
    *y = frame_height - margin - FBox.height;
    return FBox;
}

void TOverlayPainter::PaintKeyBox(const TFrameView& frame, const std::string& text) {
    if (text.empty())
        return;
    int x = 0, y = 0;
    const TCursorImage& box = KeyBox(text, frame.width, frame.height, &x, &y);
    blend(frame, box, x, y);
}
