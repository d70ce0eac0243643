// The capture device's input overlay: the halo, rings and keys drawn into its frames, and the
// source of the presses behind them.
#include "GDICapture.h"
#include "InputEvents.h"
#include "InputOverlay.h"

#include <atomic>
#include <new>

void gdi_open_input_overlay(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    const unsigned flags =
        unsigned(ctx->input_overlay) & (kOverlayHalo | kOverlayClicks | kOverlayKeys);
    if (!flags)
        return;
    const auto* keysShown =
        reinterpret_cast<const std::atomic<std::int32_t>*>(std::uintptr_t(ctx->keys_switch));
    ctx->overlay = new (std::nothrow) TInputOverlay(flags, keysShown);
    if (!ctx->overlay) {
        av_log(s, AV_LOG_WARNING, "The input overlay is off: out of memory.\n");
        return;
    }
    // The halo needs the pointer's position; a desktop that draws the cursor into the picture
    // itself does not tell it.
    if ((flags & kOverlayHalo) && ctx->source_hdc && ctx->source_hdc->cursor_in_picture())
        av_log(s, AV_LOG_WARNING,
               "The pointer cannot be highlighted: the desktop draws it into the picture and "
               "does not tell where it is.\n");
    if (!(flags & (kOverlayClicks | kOverlayKeys)))
        return; // the halo follows the cursor, which the grab reads anyway
    std::unique_ptr<IInputEventSource> source = CreateInputEventSource(*ctx->clock);
    const std::string why = source->start(ctx->overlay, (flags & kOverlayKeys) != 0);
    if (!why.empty()) {
        av_log(s, AV_LOG_WARNING, "Clicks and keys cannot be shown: %s.\n", why.c_str());
        return; // the source is dropped; nothing feeds the overlay
    }
    ctx->input_source = source.release();
}

void gdi_close_input_overlay(Tgdi_capture* ctx) {
    delete ctx->input_source; // joins its thread: no press arrives after this
    ctx->input_source = nullptr;
    delete ctx->overlay;
    ctx->overlay = nullptr;
}
