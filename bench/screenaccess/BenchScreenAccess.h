// The screen access of the session a benchmark runs in, set up as the program's start-up sets it
// up (the desktop portal on Wayland, nothing on X11), and the wait that the Record button does.
#pragma once

#include <memory>

#include "PortalScreenCast.h"

// Null on X11. Keep it alive while recording.
std::unique_ptr<TPortalScreenCast> SetUpBenchScreenAccess();
// Waits (running the event loop, at most a minute) until the screen can be grabbed; false, with
// the reason printed, when the desktop refused.
bool WaitForBenchScreenAccess();
