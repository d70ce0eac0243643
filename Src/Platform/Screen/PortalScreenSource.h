// The screen source of a Wayland session (see PortalScreenCast.h for how the screen is shared).
#pragma once

#include "ScreenSource.h"

#include <memory>

// Reads the stream that the portal session has set with SetPortalStream; opening fails while
// there is none.
std::unique_ptr<IScreenSource> CreatePortalScreenSource();
