// The window desktop services: arguments are checked and the state kept in the window's record
// here, under the window lock; the backend does what the system does.
#include "platform/window_desktop.h"

#include <mutex>

#include "platform/backend.h"

bool PlatformSetWindowShape(PlatformWindow window, const std::vector<PlatformRect>& rects) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!w || !ops) return false;
    std::vector<PlatformRect> before = std::move(w->shape);
    w->shape.clear();
    for (const PlatformRect& r : rects)
        if (r.width > 0 && r.height > 0) w->shape.push_back(r);
    if (ops->applyShape(w)) return true;
    w->shape = std::move(before);
    return false;
}

std::vector<PlatformRect> PlatformGetWindowShape(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w ? w->shape : std::vector<PlatformRect>{};
}

void PlatformFlashWindow(PlatformWindow window, int32_t count, int32_t) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!w || !ops) return;
    if (count > 0) ++w->flashCount;
    ops->flashWindow(w, count);
}

int32_t PlatformWindowFlashCount(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w ? w->flashCount : 0;
}

bool PlatformRestackWindow(PlatformWindow window, PlatformStacking order, PlatformWindow reference) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    PlatformWindowRecord* ref = PlatformRecordOf(reference);
    const PlatformBackendOps* ops = PlatformRunningBackend();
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
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) w->maximizable = allowed;
}

bool PlatformIsWindowMaximized(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w && w->maximized;
}

void PlatformSetWindowDragMask(PlatformWindow window, const std::vector<uint8_t>& mask, int32_t maskWidth,
                               int32_t maskHeight, const PlatformRect& area) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!w || !ops) return;
    const bool valid = maskWidth > 0 && maskHeight > 0 && area.width > 0 && area.height > 0 &&
                       mask.size() == size_t(maskWidth) * size_t(maskHeight);
    w->dragMask = valid ? mask : std::vector<uint8_t>{};
    w->dragMaskWidth = valid ? maskWidth : 0;
    w->dragMaskHeight = valid ? maskHeight : 0;
    w->dragArea = valid ? area : PlatformRect{};
    ops->applyDragMask(w);
}

bool PlatformWindowDragsAt(PlatformWindow window, int32_t x, int32_t y) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w || w->dragMask.empty()) return false;
    const PlatformRect& a = w->dragArea;
    if (x < a.x || y < a.y || x >= a.x + a.width || y >= a.y + a.height) return false;
    // Multiply before dividing, in 64 bits: the mask is scaled to the area it covers.
    const int64_t mx = int64_t(x - a.x) * w->dragMaskWidth / a.width;
    const int64_t my = int64_t(y - a.y) * w->dragMaskHeight / a.height;
    return w->dragMask[size_t(my) * size_t(w->dragMaskWidth) + size_t(mx)] != 0;
}
