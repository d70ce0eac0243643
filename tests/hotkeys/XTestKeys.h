// Key presses on the private X display through XTest, as a user would type them: the keys
// pressed in order, then released in reverse order.
#pragma once

#include <QList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

inline void PressKeys(Display* d, std::initializer_list<KeySym> keys) {
    QList<KeyCode> codes;
    for (KeySym k : keys)
        codes << XKeysymToKeycode(d, k);
    for (KeyCode c : codes)
        XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
}
