// Thin coloured strips that the compositor keeps above every window and that take no input, drawn
// through the wlroots layer-shell protocol (sway, KDE Plasma and other wlroots desktops offer it;
// GNOME does not) on a Wayland connection of its own: each strip is a layer surface on the
// overlay layer, placed by its margins from the output's top-left corner, with an empty input
// region and a shared-memory buffer of one colour. Nothing here blocks: the owner watches Fd()
// and calls Dispatch() when it is readable; the compositor's answers (its globals, each strip's
// configure) arrive there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TLayerFrame {
public:
    // A rectangle in the output's logical coordinates, (0,0) at its top-left corner.
    struct TRect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    enum class TState {
        Connecting,  // the compositor's globals are not known yet
        Ready,       // the compositor offers what the strips need
        Unsupported, // it does not (no layer-shell): nothing will be drawn, Error() says why
        Failed,      // the connection failed or broke, Error() says why
    };

    // Connects to the compositor named by WAYLAND_DISPLAY and asks for its globals without
    // waiting for them. Null with the reason in *error when there is no compositor to talk to.
    static std::unique_ptr<TLayerFrame> Connect(std::string* error);
    ~TLayerFrame();
    TLayerFrame(const TLayerFrame&) = delete;
    TLayerFrame& operator=(const TLayerFrame&) = delete;

    // The connection's descriptor; call Dispatch() whenever it is readable.
    int Fd() const;
    // Reads and handles what the compositor has sent, and sends what is queued, without
    // blocking. Returns State().
    TState Dispatch();
    TState State() const;
    std::string Error() const;

    // Shows `strips` on the output called `outputName` (empty, or no output of that name: the
    // compositor picks one) in the colour `argb` (0xAARRGGBB). Before the compositor's globals
    // are known the strips are kept and shown once they are. Empty strips are left out. Call
    // once.
    void Show(const std::vector<TRect>& strips, const std::string& outputName, std::uint32_t argb);
    // Draws every strip in another colour.
    void SetColor(std::uint32_t argb);

    // How many strips the compositor has configured and that show a picture (tests).
    int StripsShown() const;

    struct TImpl;

private:
    explicit TLayerFrame(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> FImpl;
};
