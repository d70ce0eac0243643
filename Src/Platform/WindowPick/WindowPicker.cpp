#include "WindowPicker.h"

namespace {
IWindowPicker* g_picker = nullptr; // GUI thread only
}

void SetWindowPicker(IWindowPicker* picker) {
    g_picker = picker;
}

IWindowPicker* WindowPicker() {
    return g_picker;
}
