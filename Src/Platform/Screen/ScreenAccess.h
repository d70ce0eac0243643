// Access to the screen before a recording can grab it. On X11 the screen is always there. On a
// Wayland session the desktop has to grant it first (it may ask the user, for as long as the
// user likes), so the recording start asks here and goes on when access has been granted.
#pragma once

#include <functional>
#include <string>

class IScreenAccess {
public:
    virtual ~IScreenAccess() = default;
    // Whether a recording of the screen can start at once.
    virtual bool IsReady() const = 0;
    // Whether a request is on its way.
    virtual bool IsPending() const = 0;
    // Asks for access without blocking. Later, on the calling thread's event loop, exactly one
    // of the two is called: `granted`, or `failed` with a message for the user. A request made
    // while another is on its way joins it: the desktop asks once, and every requester is told
    // its answer, in the order they asked. True when the answer will come.
    virtual bool Request(std::function<void()> granted,
                         std::function<void(const std::string& why)> failed) = 0;
};

// The access the program uses; null (the default) means the screen is always there.
void SetScreenAccess(IScreenAccess* access);
IScreenAccess* ScreenAccess();
