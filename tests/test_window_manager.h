// Waiting for the window manager of a test's virtual display (openbox) until it takes windows in.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "tests/test_xvfb_util.h"

// True once the window manager just started on the display frames a window of the test's own;
// false when none did within the time. openbox names itself on the root window
// (_NET_SUPPORTING_WM_CHECK) before it reads its requests, and a window mapped in between is
// never managed: a test that started the engine on that sign alone met a game window the
// manager would not map. The probe window is asked for again every half second for the same
// reason, then destroyed before the test goes on.
inline bool AwaitWindowManager(const VirtualDisplay& display, double seconds = 60) {
    Display* x = XOpenDisplay(display.Name().c_str());
    if (!x) return false;
    const Window root = DefaultRootWindow(x);
    const Window probe = XCreateSimpleWindow(x, root, 0, 0, 16, 16, 0, 0, 0);
    auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool framed = WaitUntil([&] {
        if (std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(500)) {
            XMapWindow(x, probe);
            XSync(x, False);
            asked = std::chrono::steady_clock::now();
        }
        Window at = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, probe, &at, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    }, seconds);
    XDestroyWindow(x, probe);
    XSync(x, False);
    XCloseDisplay(x);
    return framed;
}
