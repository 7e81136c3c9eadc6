// The window desktop services: arguments are checked and the state kept in the window's record
// here, under the window lock; the backend does what the system does.
#include "platform/window_desktop.h"

#include <atomic>
#include <mutex>

#include "platform/backend.h"

// Forwards shape, flash, stacking, maximise and drag requests to the running backend. Each call
// that names a window holds the recursive window lock from lookup to return, so the record cannot
// change under other holders of the lock, and the same thread may call back in during a backend
// call. An unknown window or a stopped backend turns a request into false or nothing. A new shape
// is stored before the backend sees it, because applyShape gets only the record, and the old one
// returns if that fails.
bool PlatformSetWindowShape(PlatformWindow window, const std::vector<PlatformRect>& rects) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!w || !ops) return false;
    std::vector<PlatformRect> before = std::move(w->shape);
    // A moved-from vector has unspecified contents, so it is emptied before being refilled.
    w->shape.clear();
    // Rectangles without area are dropped; a list of nothing else ends up empty, which means
    // unshaped.
    for (const PlatformRect& r : rects)
        if (r.width > 0 && r.height > 0) w->shape.push_back(r);
    if (ops->applyShape(w)) return true;
    w->shape = std::move(before);
    return false;
}

std::vector<PlatformRect> PlatformGetWindowShape(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    // The copy is made under the lock. An unknown window looks the same as an unshaped one.
    return w ? w->shape : std::vector<PlatformRect>{};
}

void PlatformFlashWindow(PlatformWindow window, int32_t count, int32_t) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!w || !ops) return;
    ops->flashWindow(w, count);
}

bool PlatformRestackWindow(PlatformWindow window, PlatformStacking order, PlatformWindow reference) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    PlatformWindowRecord* ref = PlatformRecordOf(reference);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    // Only BEHIND needs a reference, and it must be another window; other orders may pass a null
    // ref on.
    if (!w || !ops || (order == PLATFORM_STACK_BEHIND && (!ref || ref == w))) return false;
    return ops->restackWindow(w, order, ref);
}

void PlatformMaximizeWindow(PlatformWindow window, bool maximize) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (w && ops) ops->maximizeWindow(window, w, maximize);
}

void PlatformSetWindowMaximizable(PlatformWindow window, bool allowed) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    // Needs no running backend, since only the record changes.
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) w->maximizable = allowed;
}

bool PlatformIsWindowMaximized(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w && w->maximized;
}

namespace {
// Atomic because the setter and getter do not take the window lock.
std::atomic<PlatformDragTest> dragTest{nullptr};
}  // namespace

void PlatformSetWindowDragTest(PlatformDragTest test) { dragTest = test; }
PlatformDragTest PlatformWindowDragTest() { return dragTest.load(); }

// Width and height are exclusive bounds: a window 800 wide accepts x from 0 to 799.
bool PlatformBeginWindowDrag(PlatformWindow window, int32_t x, int32_t y) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    // A press lies inside the client area; anything else is not a press the window had.
    if (!w || !ops || x < 0 || y < 0 || x >= w->width || y >= w->height) return false;
    return ops->beginDrag(window, w, x, y);
}
