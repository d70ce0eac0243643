#include "ScreenAccess.h"

#include <atomic>

namespace {
std::atomic<IScreenAccess*> g_access{nullptr};
}

void SetScreenAccess(IScreenAccess* access) {
    g_access.store(access, std::memory_order_release);
}

IScreenAccess* ScreenAccess() {
    return g_access.load(std::memory_order_acquire);
}
