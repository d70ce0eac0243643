// Picking one window to record: the user clicks it. On X11 the program grabs the pointer until
// the click and takes the client window under it; on a Wayland session the desktop has to offer
// windows through its screen sharing, and may not.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct TPickedWindow {
    std::uint64_t Id = 0; // the X window id of the client window
    int Width = 0;        // its size, without the window manager's frame
    int Height = 0;
    QString Title; // its name, as the window manager shows it ("" when it has none)
};

class IWindowPicker {
public:
    virtual ~IWindowPicker() = default;
    // Empty when a window can be picked here, else why not, in a sentence for the user.
    virtual QString Unavailable() const = 0;
    // Lets the user click the window to record (Escape cancels). Later, on the calling thread's
    // event loop, exactly one of the two is called. False (and neither is called) when a pick is
    // already on its way or windows cannot be picked here.
    virtual bool Pick(std::function<void(const TPickedWindow&)> picked,
                      std::function<void(const QString& why)> failed) = 0;
    virtual bool IsPicking() const = 0;
    // Forgets the window picked before, and any permission the desktop gave for it, so that the
    // next Pick lets the user choose afresh.
    virtual void Forget() {}
    // The window picked earlier as it is now; false once it is gone.
    virtual bool Describe(std::uint64_t id, TPickedWindow* window) = 0;
};

// The X11 picker: a connection of its own, used on the GUI thread only.
std::unique_ptr<IWindowPicker> CreateX11WindowPicker();

// The picker the program uses; null (the default) when windows cannot be picked.
void SetWindowPicker(IWindowPicker* picker);
IWindowPicker* WindowPicker();
