// Backend choice, the window table shared by both backends, and the service entry points that
// validate their arguments and forward to the running backend.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/foreign_window.h"
#include "platform/text_codec.h"
#include "platform/tray.h"

namespace {

// Null until a backend has started. Records only enter the table while this is set, and
// PlatformStop clears both under the lock, so a live record found under the lock proves the
// pointer is set. Many functions below call through it on that ground alone, without testing it.
const PlatformBackendOps* activeBackend = nullptr;
// Changes together with activeBackend: NONE exactly when no backend has been started or the last
// one was stopped.
PlatformBackendKind backendKind = PLATFORM_BACKEND_NONE;
// Window records by handle; handles are never reused while the backend runs, so a stale handle
// can never reach another window.
std::vector<PlatformWindowRecord> windows;
// Presentation may come from the frame thread while the main thread pumps events.
std::recursive_mutex windowLock;

// Tools and tests that watch the screen start looking once QUAVEN_FIRST_FRAME_FILE exists: it is
// created after the first picture has been handed to a window.
void AnnounceFirstPresent() {
    // The exchange lets one caller through for the life of the process, even if two threads
    // present at once. The flag is set before the path is looked up, so a missing variable or a
    // file that cannot be opened is not tried again on later frames.
    static std::atomic<bool> announced{false};
    if (announced.exchange(true)) return;
    const char* path = std::getenv("QUAVEN_FIRST_FRAME_FILE");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fputs("presented\n", f);
        std::fclose(f);
    }
}

// Both ends are allowed: 1 and PLATFORM_MAX_WINDOW_SIDE pass, while 0 and negative sizes fail.
bool ValidSide(int32_t v) { return v >= 1 && v <= PLATFORM_MAX_WINDOW_SIDE; }

// What windows made from now on ask of the desktop (PlatformSetWindowBypassCompositor, ...).
struct WindowCreationOptions {
    // Copied into the record when PlatformCreateWindow makes a window, so a change here leaves
    // existing windows as they are. PlatformStop puts the defaults back.
    bool bypassCompositor = false, highDpi = false;
};
WindowCreationOptions creationOptions;

}  // namespace

// The lock is recursive, so a holder may call the services here, which take it again on the same
// thread.
std::recursive_mutex& PlatformWindowLock() { return windowLock; }

// Handles are table positions plus one: handle 1 is windows[0], and 0 means no window. The lock is
// not taken here. The pointer leads into the vector, so making another window may move the record
// and stopping the backend destroys it; look it up again rather than keep it.
PlatformWindowRecord* PlatformRecordOf(PlatformWindow window) {
    if (window < 1 || static_cast<size_t>(window) > windows.size()) return nullptr;
    PlatformWindowRecord* w = &windows[static_cast<size_t>(window) - 1];
    return w->live ? w : nullptr;
}

// The reverse of PlatformRecordOf, by a walk through the table that skips destroyed windows; 0
// when no live window has this native pointer. It takes no lock itself.
PlatformWindow PlatformWindowOfNative(const void* native) {
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].live && windows[i].native == native) return static_cast<PlatformWindow>(i + 1);
    return 0;
}

// Brings the record's picture up to date with what presentDirect put only in the window, within
// the rectangle pictureBehind. An empty rectangle means nothing is owed, which makes repeated
// calls cheap. Anything about to read or partly overwrite the picture calls this first.
void PlatformSyncPicture(PlatformWindowRecord* w) {
    if (w->pictureBehind.width <= 0 || w->pictureBehind.height <= 0) return;
    if (activeBackend && activeBackend->syncPicture) activeBackend->syncPicture(w);
    w->pictureBehind = PlatformRect{};
}

// Gives the record a new picture that keeps the old one's top left corner and is black elsewhere.
// From 640 x 480 to 800 x 600, 480 rows of 2560 bytes are copied to rows 3200 bytes apart, and the
// rest stays black. The sync comes first because the copy reads the old picture. Only the record
// changes; telling the backend is left to the caller.
void PlatformResizePicture(PlatformWindowRecord* w, int32_t width, int32_t height) {
    PlatformSyncPicture(w);
    // Opaque black, written in one pass over bytes the allocator leaves as they were.
    decltype(w->picture) next;
    // Four bytes a pixel with no padding between rows. The factors are widened before they are
    // multiplied, so a large picture does not overflow 32-bit arithmetic.
    next.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    static constexpr uint8_t BLACK[4] = {0, 0, 0, 0xFF};
    for (size_t i = 0; i < next.size(); i += 4) std::memcpy(&next[i], BLACK, 4);
    int32_t cw = std::min(width, w->width), ch = std::min(height, w->height);
    if (!w->picture.empty())
        for (int32_t row = 0; row < ch; ++row)
            std::memcpy(&next[static_cast<size_t>(row) * width * 4], &w->picture[static_cast<size_t>(row) * w->width * 4],
                        static_cast<size_t>(cw) * 4);
    // The old pixels leave with next at the end of the function. The record's width and height
    // change only now, because the copy above still needed the old row length.
    w->picture.swap(next);
    w->width = width;
    w->height = height;
}

// Every entry of the backend record that must be filled, in the record's order.
#define QV_BACKEND_REQUIRED_ENTRIES(X) \
    X(name) X(start) X(stop) X(createWindow) X(destroyWindow) X(showWindow) X(raiseWindow) X(applyTitle) \
    X(applyClientSize) X(applyPosition) X(applyFlags) X(applySizeLimits) X(minimizeWindow) X(cursorInWindow) X(cursorOnDesktop) X(displayInfo) \
    X(showPicture) X(pollEvent) X(messageBox) X(readJoystick) X(windowDisplay) X(listModes) \
    X(setFullScreen) X(showCursor) X(cursorShown) X(setCursorShape) X(setCursorPicture) X(warpCursor) \
    X(resetCursor) X(setClipboardText) X(getClipboardText) X(trackPopupMenu) X(menuBarChanged) \
    X(openForeignWindow) X(foreignWindowAlive) X(displayCount) X(describeDisplay) X(askText) X(applyShape) \
    X(flashWindow) X(restackWindow) X(maximizeWindow) X(beginDrag) X(allowScreenSaver)

// Returns the name of the first entry that breaks the rules as a string literal, or null when the
// record can be used. presentDirect and syncPicture may both be empty, but not just one of them.
const char* FindUnfilledBackendEntry(const PlatformBackendOps& ops) {
// Each listed entry becomes +1, so the list counts itself. The 2 added in the assertion stands for
// presentDirect and syncPicture, which are optional and checked separately. The sum works because
// the record is expected to hold nothing but pointer-sized entries.
#define QV_COUNT_ENTRY(entry) +1
    // A record that grows an entry fails to compile until the entry is checked here.
    static_assert(sizeof(PlatformBackendOps) == (0 QV_BACKEND_REQUIRED_ENTRIES(QV_COUNT_ENTRY) + 2) * sizeof(void*),
                  "every entry of the backend record is checked");
#undef QV_COUNT_ENTRY
// The entry's name is also turned into text, so an empty start is reported as
// PlatformBackendOps.start.
#define QV_CHECK_ENTRY(entry) \
    if (!ops.entry) return "PlatformBackendOps." #entry;
    QV_BACKEND_REQUIRED_ENTRIES(QV_CHECK_ENTRY)
#undef QV_CHECK_ENTRY
    // What presentDirect leaves only in the window, syncPicture brings back: one without the
    // other would show or read a stale picture.
    if (!ops.presentDirect && ops.syncPicture) return "PlatformBackendOps.presentDirect";
    if (ops.presentDirect && !ops.syncPicture) return "PlatformBackendOps.syncPicture";
    return nullptr;
}

// Starts one backend at most: while one runs, a further call changes nothing and returns the
// running kind, even if another was asked for. Any kind other than SDL selects the headless
// backend.
PlatformBackendKind PlatformStartBackend(PlatformBackendKind kind) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (activeBackend) return backendKind;
    const PlatformBackendOps* ops = kind == PLATFORM_BACKEND_SDL ? &SDL2_BACKEND : &HEADLESS_BACKEND;
    // Checked before start is called, so that later calls need no null test for the required
    // entries.
    if (const char* missing = FindUnfilledBackendEntry(*ops)) {
        std::fprintf(stderr, "quaven: the %s backend leaves %s empty\n", ops->name ? ops->name : "unnamed", missing);
        return PLATFORM_BACKEND_NONE;
    }
    // The globals are still untouched at this point, so after a failed start the caller may try
    // another backend, as PlatformStart does.
    if (!ops->start()) return PLATFORM_BACKEND_NONE;
    activeBackend = ops;
    backendKind = kind == PLATFORM_BACKEND_SDL ? PLATFORM_BACKEND_SDL : PLATFORM_BACKEND_HEADLESS;
    return backendKind;
}

// Picks the backend from the environment. QUAVEN_PLATFORM set to headless or sdl decides alone;
// any other value is ignored and the presence of a display decides.
PlatformBackendKind PlatformStart() {
    if (activeBackend) return backendKind;
    const char* choice = std::getenv("QUAVEN_PLATFORM");
    if (choice && std::strcmp(choice, "headless") == 0) return PlatformStartBackend(PLATFORM_BACKEND_HEADLESS);
    if (choice && std::strcmp(choice, "sdl") == 0) {
        // Forced: a failure is reported and ends the run, never a silent switch to no window.
        PlatformBackendKind kind = PlatformStartBackend(PLATFORM_BACKEND_SDL);
        if (kind == PLATFORM_BACKEND_NONE) std::fprintf(stderr, "quaven: SDL video could not start: %s\n", PlatformSdlError());
        return kind;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A display variable that is set but empty counts as no display. If SDL cannot start here, the
    // headless backend takes over without a message, unlike the forced choice above.
    if (((x11 && *x11) || (wayland && *wayland)) && PlatformStartBackend(PLATFORM_BACKEND_SDL) == PLATFORM_BACKEND_SDL)
        return PLATFORM_BACKEND_SDL;
    return PlatformStartBackend(PLATFORM_BACKEND_HEADLESS);
}

// Takes everything down in the reverse of the order it was built: tray icon and screen saver block
// while the backend is still set, then the windows, then the backend itself. A call with no
// backend running returns after the first two.
void PlatformStop() {
    PlatformRemoveTrayIcon();
    PlatformResetScreenSaverBlock();
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (!activeBackend) return;
    // PlatformDestroyWindow takes the lock again, which the recursive mutex permits, and it only
    // marks records dead without removing them, so the index stays right during the walk. It calls
    // the backend, so it has to come before stop.
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].live) PlatformDestroyWindow(static_cast<PlatformWindow>(i + 1));
    activeBackend->stop();
    activeBackend = nullptr;
    backendKind = PLATFORM_BACKEND_NONE;
    // Numbering begins again at 1 with the next backend, so handles must not be carried over a
    // stop.
    windows.clear();
    creationOptions = WindowCreationOptions{};
}

PlatformBackendKind PlatformBackend() { return backendKind; }

const PlatformBackendOps* PlatformRunningBackend() { return activeBackend; }

// Returns the new handle, or 0 when no backend runs, a side is out of range, the table is full or
// the backend refuses. The title arrives in code page 932 and is kept as UTF-8; a null title
// becomes an empty one.
PlatformWindow PlatformCreateWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                    uint32_t flags, bool centre) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (!activeBackend || !ValidSide(width) || !ValidSide(height)) return 0;
    if (windows.size() >= 4096) return 0;  // handles are not reused; a runaway creator stops here
    PlatformWindowRecord w;
    w.live = true;
    w.titleUtf8 = Cp932ToUtf8(title ? title : "");
    w.x = x;
    w.y = y;
    w.flags = flags;
    w.bypassCompositor = creationOptions.bypassCompositor;
    w.highDpi = creationOptions.highDpi;
    // The backend receives a record that already has its size and an opaque black picture.
    PlatformResizePicture(&w, width, height);
    // The record joins the table before the backend is called, so the handle already resolves
    // during createWindow. Growing the vector may move the other records, which ends the use of
    // pointers to them.
    windows.push_back(std::move(w));
    PlatformWindow id = static_cast<PlatformWindow>(windows.size());
    if (!activeBackend->createWindow(id, &windows.back(), centre)) {
        // The dead record keeps its place, so its handle is spent: if the third creation fails,
        // the next window gets handle 4, not 3.
        windows.back().live = false;
        windows.back().picture.clear();
        return 0;
    }
    return id;
}

// Unknown and already destroyed handles are ignored, so destroying twice does no harm. The record
// is still live while the backend works on it and is marked dead afterwards.
void PlatformDestroyWindow(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    w->pictureBehind = PlatformRect{};  // the picture goes with the window
    activeBackend->destroyWindow(w);
    w->live = false;
    w->native = nullptr;
    // Swapping with an empty vector gives the pixels back at once. Clearing alone would keep the
    // capacity, and dead records stay in the table until the backend stops.
    decltype(w->picture)().swap(w->picture);
}

bool PlatformWindowExists(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    return PlatformRecordOf(window) != nullptr;
}

void PlatformShowWindow(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        activeBackend->showWindow(w, true);
        // A hidden window comes back as a window on the desktop, not as its taskbar entry.
        if (!w->shown) w->minimized = false;
        // Set last, because the test above needs to know whether the window was hidden before this
        // call.
        w->shown = true;
    }
}

// The record is marked even for a hidden window, but PlatformShowWindow drops the mark when it
// brings such a window back.
void PlatformMinimizeWindow(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        w->minimized = true;
        // A hidden window has nothing on the desktop to iconify: only the record says so.
        if (w->shown) activeBackend->minimizeWindow(w);
    }
}

void PlatformHideWindow(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) { activeBackend->showWindow(w, false); w->shown = false; }
}

// Answers from the record, not from the desktop: a shown window that is then minimized still
// counts as shown.
bool PlatformIsWindowShown(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    return w && w->shown;
}

bool PlatformIsWindowMinimized(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    return w && w->minimized;
}

// Raising also ends the minimized state, but does not mark a hidden window as shown.
void PlatformRaiseWindow(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        activeBackend->raiseWindow(window, w);
        w->minimized = false;
    }
}

void PlatformSetWindowTitle(PlatformWindow window, const char* title) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        w->titleUtf8 = Cp932ToUtf8(title ? title : "");
        activeBackend->applyTitle(w);
    }
}

// Sizes out of range are ignored, not clamped. In window mode the picture is resized before the
// backend is told, so the record already holds the new size when applyClientSize runs.
void PlatformSetWindowClientSize(PlatformWindow window, int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w || !ValidSide(width) || !ValidSide(height)) return;
    if (w->fullScreen != PLATFORM_FULLSCREEN_OFF) {
        // Full screen owns the client area; the size waits for the return to window mode.
        w->windowed.width = width;
        w->windowed.height = height;
        return;
    }
    // Asking for the present size costs no new picture and no backend call.
    if (w->width == width && w->height == height) return;
    PlatformResizePicture(w, width, height);
    activeBackend->applyClientSize(w);
}

// Both pointers must be valid, since they are written even for an unknown handle, which yields 0
// and 0 and false.
bool PlatformGetWindowClientSize(PlatformWindow window, int32_t* width, int32_t* height) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    *width = w ? w->width : 0;
    *height = w ? w->height : 0;
    return w != nullptr;
}

void PlatformSetWindowPosition(PlatformWindow window, int32_t x, int32_t y) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        // As with the size, full screen keeps the present position and the new one is stored for
        // PutWindowedPlaceBack. Until then PlatformGetWindowPosition goes on reporting the
        // full-screen area.
        if (w->fullScreen != PLATFORM_FULLSCREEN_OFF) {
            w->windowed.x = x;
            w->windowed.y = y;
            return;
        }
        w->x = x;
        w->y = y;
        activeBackend->applyPosition(w);
    }
}

bool PlatformGetWindowPosition(PlatformWindow window, int32_t* x, int32_t* y) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    *x = w ? w->x : 0;
    *y = w ? w->y : 0;
    return w != nullptr;
}

void PlatformSetWindowFlags(PlatformWindow window, uint32_t flags) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (PlatformWindowRecord* w = PlatformRecordOf(window)) {
        w->flags = flags;
        activeBackend->applyFlags(w);
    }
}

// Zero means no limit on that side, and any value outside the valid range is turned into zero. The
// window's present size is not adjusted here.
void PlatformSetWindowSizeLimits(PlatformWindow window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                 int32_t maxHeight) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    auto side = [](int32_t v) { return ValidSide(v) ? v : 0; };
    int32_t minW = side(minWidth), minH = side(minHeight), maxW = side(maxWidth), maxH = side(maxHeight);
    // A minimum above the maximum would leave no size at all: the maximum wins.
    if (maxW && minW > maxW) minW = maxW;
    // Minimum 800 with maximum 640 becomes 640 for both. A maximum of 0 sets no limit and leaves
    // the minimum alone.
    if (maxH && minH > maxH) minH = maxH;
    // Compared after the corrections above, so different requests that come to the same limits do
    // not reach the backend again.
    if (w->minWidth == minW && w->minHeight == minH && w->maxWidth == maxW && w->maxHeight == maxH) return;
    w->minWidth = minW;
    w->minHeight = minH;
    w->maxWidth = maxW;
    w->maxHeight = maxH;
    activeBackend->applySizeLimits(w);
}

void PlatformGetWindowSizeLimits(PlatformWindow window, int32_t* minWidth, int32_t* minHeight, int32_t* maxWidth,
                                 int32_t* maxHeight) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    *minWidth = w ? w->minWidth : 0;
    *minHeight = w ? w->minHeight : 0;
    *maxWidth = w ? w->maxWidth : 0;
    *maxHeight = w ? w->maxHeight : 0;
}

void PlatformSetWindowBypassCompositor(bool bypass) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    creationOptions.bypassCompositor = bypass;
}

void PlatformSetWindowHighDpi(bool highDpi) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    creationOptions.highDpi = highDpi;
}

uint32_t PlatformGetWindowFlags(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w ? w->flags : 0;
}

// The results are zeroed first, so the caller has defined values for an unknown handle too. True
// only means that the window exists.
bool PlatformGetCursorInWindow(PlatformWindow window, int32_t* x, int32_t* y) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    *x = 0;
    *y = 0;
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return false;
    activeBackend->cursorInWindow(w, x, y);
    return true;
}

// Without a backend a fixed 1920 x 1080 desktop is reported, so callers can ask before start-up
// and get usable sizes.
PlatformDisplayInfo PlatformGetDisplayInfo() {
    if (!activeBackend) return PlatformDisplayInfo{1920, 1080, 32, 60, {0, 0, 1920, 1080}};
    return activeBackend->displayInfo();
}

bool PlatformGetWindowDisplay(PlatformWindow window, PlatformWindowDisplay* display) {
    if (!display) return false;
    *display = PlatformWindowDisplay{};
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    // The backend may have filled part of the result before failing, so it is reset again and a
    // false return always comes with default values.
    if (!w || !activeBackend->windowDisplay(w, display)) {
        *display = PlatformWindowDisplay{};
        return false;
    }
    // The last byte is forced to zero, so the name ends inside its array even if the backend
    // filled all of it.
    display->name[sizeof display->name - 1] = '\0';
    return true;
}

int32_t PlatformListDisplayModes(int32_t display, PlatformDisplayMode* modes, int32_t capacity) {
    if (!activeBackend || !modes || capacity < 1 || display < 0) return 0;
    int32_t n = activeBackend->listModes(display, modes, capacity);
    // The count is held between 0 and capacity, so a caller looping over it stays within its own
    // array whatever the backend returned.
    return std::clamp(n, 0, capacity);
}

namespace {

// Blackens only the record's picture; the caller shows it. The pending rectangle is dropped
// because a later sync would otherwise bring old window pixels back over the black.
void FillBlack(PlatformWindowRecord* w) {
    static const uint8_t BLACK[4] = {0, 0, 0, 0xFF};
    w->pictureBehind = PlatformRect{};  // all of it is written
    for (size_t i = 0; i + 3 < w->picture.size(); i += 4) std::memcpy(&w->picture[i], BLACK, 4);
}

// Back to the client area the window had before full screen.
void PutWindowedPlaceBack(PlatformWindowRecord* w) {
    // The record leaves full screen before the backend calls below, so they see a window in window
    // mode with its final size and place. A stored side that is out of range falls back to the
    // present one.
    w->fullScreen = PLATFORM_FULLSCREEN_OFF;
    w->fullScreenMode = PlatformDisplayMode{};
    int32_t width = ValidSide(w->windowed.width) ? w->windowed.width : w->width;
    int32_t height = ValidSide(w->windowed.height) ? w->windowed.height : w->height;
    PlatformResizePicture(w, width, height);
    w->x = w->windowed.x;
    w->y = w->windowed.y;
    activeBackend->applyFlags(w);
    activeBackend->applyClientSize(w);
    activeBackend->applyPosition(w);
}

}  // namespace

// Switches between window mode and the full-screen modes. Any failure after the argument checks
// ends in window mode, even if the window was in another full-screen mode before. Exclusive mode
// needs a display mode with valid sides.
bool PlatformSetWindowFullScreen(PlatformWindow window, PlatformFullScreenMode mode, const PlatformDisplayMode* displayMode) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w || mode > PLATFORM_FULLSCREEN_EXCLUSIVE) return false;
    if (mode == PLATFORM_FULLSCREEN_EXCLUSIVE &&
        (!displayMode || !ValidSide(displayMode->width) || !ValidSide(displayMode->height)))
        return false;
    // Exclusive is left out because the same mode may come with a different display mode, which
    // has to be applied.
    if (mode == w->fullScreen && mode != PLATFORM_FULLSCREEN_EXCLUSIVE) return true;
    // Saved only when leaving window mode. Between two full-screen modes the record holds the
    // full-screen area, and saving that would lose the place to return to.
    if (w->fullScreen == PLATFORM_FULLSCREEN_OFF) w->windowed = PlatformRect{w->x, w->y, w->width, w->height};
    PlatformRect area{};
    bool ok = activeBackend->setFullScreen(w, mode, displayMode, &area);
    // An area with an unusable side counts as failure, but the backend has already switched, so it
    // is told to switch back before the record is restored.
    if (ok && mode != PLATFORM_FULLSCREEN_OFF && (!ValidSide(area.width) || !ValidSide(area.height))) {
        activeBackend->setFullScreen(w, PLATFORM_FULLSCREEN_OFF, nullptr, &area);
        ok = false;
    }
    if (!ok || mode == PLATFORM_FULLSCREEN_OFF) {
        PutWindowedPlaceBack(w);
    } else {
        w->fullScreen = mode;
        w->fullScreenMode = mode == PLATFORM_FULLSCREEN_EXCLUSIVE ? *displayMode : PlatformDisplayMode{};
        w->x = area.x;
        w->y = area.y;
        PlatformResizePicture(w, area.width, area.height);
    }
    // Resizing carried over the old picture's corner, and this wipes it. It runs on failure too,
    // so the window is black after every attempt that reached the backend, until the next present.
    FillBlack(w);
    activeBackend->showPicture(w, PlatformRect{0, 0, w->width, w->height});
    return ok;
}

PlatformFullScreenMode PlatformGetWindowFullScreen(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    return w ? static_cast<PlatformFullScreenMode>(w->fullScreen) : PLATFORM_FULLSCREEN_OFF;
}

// Copies a picture, or the rectangle part of it, into the client area with its origin at destX,
// destY. The stride is in bytes and must cover a whole row. Invalid arguments and rectangles that
// end up empty are ignored silently.
void PlatformPresent(PlatformWindow window, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                     int32_t destX, int32_t destY, const PlatformRect* part) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w || !bgra || width < 1 || height < 1 || width > PLATFORM_MAX_WINDOW_SIDE ||
        height > PLATFORM_MAX_WINDOW_SIDE || static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4)
        return;
    // Source rectangle within the picture, then shifted into the client area and clipped there.
    int64_t sx = 0, sy = 0, sw = width, sh = height;
    // The part is cut to the picture first, in 64 bits so that position plus size cannot overflow.
    // In a 640 x 480 picture, a part at -10, 20 of 100 x 50 gives source 0, 20 and size 90 x 50.
    if (part) {
        sx = std::max<int64_t>(part->x, 0);
        sy = std::max<int64_t>(part->y, 0);
        sw = std::min<int64_t>(static_cast<int64_t>(part->x) + part->width, width) - sx;
        sh = std::min<int64_t>(static_cast<int64_t>(part->y) + part->height, height) - sy;
    }
    int64_t dx = sx + destX, dy = sy + destY;
    // What hangs over the left edge is skipped in the source as well, so the remaining pixels keep
    // their place. With that part and destX -30, dx is -30, so the source starts at 30, the width
    // falls from 90 to 60 and dx becomes 0.
    if (dx < 0) { sx -= dx; sw += dx; dx = 0; }
    if (dy < 0) { sy -= dy; sh += dy; dy = 0; }
    sw = std::min<int64_t>(sw, w->width - dx);
    sh = std::min<int64_t>(sh, w->height - dy);
    if (sw <= 0 || sh <= 0) return;
    const uint8_t* first = bgra + static_cast<size_t>(sy) * static_cast<size_t>(stride) + static_cast<size_t>(sx) * 4;
    const PlatformRect target{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(sw), static_cast<int32_t>(sh)};
    // Where the window's own pixels can take the rectangle, it is copied there once; the
    // record's picture catches up only when something reads it.
    if (activeBackend->presentDirect && activeBackend->presentDirect(w, first, static_cast<size_t>(stride), target)) {
        AnnounceFirstPresent();
        return;
    }
    // Only a rectangle is written below, so pixels that so far exist only in the window must be
    // fetched first. Fetched later, they would cover the newer pixels written here.
    PlatformSyncPicture(w);
    for (int64_t row = 0; row < sh; ++row) {
        const uint8_t* src = bgra + static_cast<size_t>(sy + row) * static_cast<size_t>(stride) + static_cast<size_t>(sx) * 4;
        // Destination rows are w->width pixels long without padding, unlike source rows, which
        // follow the caller's stride.
        uint8_t* dst = &w->picture[(static_cast<size_t>(dy + row) * w->width + static_cast<size_t>(dx)) * 4];
        // Whole pixels with the alpha byte forced opaque: the loop the compiler turns into
        // vector moves, so keeping the picture costs about one copy of the changed rectangle.
        for (int64_t i = 0; i < sw; ++i) {
            // Going through memcpy makes the source's alignment irrelevant, so any byte address
            // will do for the picture.
            uint32_t pixel;
            std::memcpy(&pixel, src + i * 4, 4);
            pixel |= 0xFF000000u;
            std::memcpy(dst + i * 4, &pixel, 4);
        }
    }
    activeBackend->showPicture(w, PlatformRect{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(sw),
                                           static_cast<int32_t>(sh)});
    AnnounceFirstPresent();
}

void PlatformClearWindow(PlatformWindow window, uint32_t bgra) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    // The alpha given is ignored: 0x00336699 is stored as 0xFF336699, keeping the picture opaque
    // as in PlatformPresent.
    uint32_t opaque = bgra | 0xFF000000u;
    w->pictureBehind = PlatformRect{};  // all of it is written
    for (size_t i = 0; i + 3 < w->picture.size(); i += 4) std::memcpy(&w->picture[i], &opaque, 4);
    activeBackend->showPicture(w, PlatformRect{0, 0, w->width, w->height});
}

// Returns the record's own pixels, not a copy, after bringing them up to date. The pointer ends
// with the next resize, full-screen change or destruction of the window, and the pixels change
// with each present that goes through the record. An unknown handle gives null and a size of 0 x
// 0.
const uint8_t* PlatformGetWindowPicture(PlatformWindow window, int32_t* width, int32_t* height) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    PlatformWindowRecord* w = PlatformRecordOf(window);
    *width = w ? w->width : 0;
    *height = w ? w->height : 0;
    if (w) PlatformSyncPicture(w);
    return w ? w->picture.data() : nullptr;
}

namespace {

// A dropped path as the engine names files: Shift-JIS with '\\' separators, a folder ending in
// '\\', which is what scripts written for the engine take apart. The separators are turned in
// UTF-8, where a '\\' byte can be nothing else (in Shift-JIS it may end a double-byte letter).
void ToEngineDroppedName(PlatformEvent* e) {
    std::string name = std::move(e->text);
    // Decided before the separators are turned, while a trailing slash can still be recognised. A
    // name ending in one counts as a folder even if the event did not say so, and the event's flag
    // is corrected below.
    const bool folder = e->directory || (!name.empty() && name.back() == '/');
    for (char& c : name)
        if (c == '/') c = '\\';
    // Adds the ending only where it is missing: the folder /data/pics becomes \data\pics\, and
    // /data/pics/ gives the same result with no doubled separator.
    if (folder && (name.empty() || name.back() != '\\')) name += '\\';
    e->text = Utf8ToCp932(name);
    e->directory = folder;
}

}  // namespace

// Raise requests come first, then tray events, then the backend's own, one event per call. The
// first two are asked without the window lock and even when no backend runs. The event is reset at
// the start, so nothing from the caller's previous event remains.
bool PlatformPollEvent(PlatformEvent* event) {
    *event = PlatformEvent{};
    if (PlatformTakeRaiseRequest(event)) return true;
    if (PlatformPumpTray(event)) return true;
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (!activeBackend || !activeBackend->pollEvent(event)) return false;
    if (event->type == PLATFORM_EVENT_DROP_FILE) ToEngineDroppedName(event);
    return true;
}

int32_t PlatformShowMessageBox(PlatformWindow owner, const char* title, const char* text,
                               const PlatformButton* buttons, int32_t buttonCount, PlatformBoxIcon icon) {
    static const PlatformButton OK[] = {{PLATFORM_BUTTON_OK, "OK", true}};
    // A missing or empty button list becomes a single OK button, so the box can always be
    // answered.
    if (!buttons || buttonCount < 1) { buttons = OK; buttonCount = 1; }
    // The first button marked as default wins; when none is marked, the first button is the
    // default.
    int32_t defaultIndex = 0;
    for (int32_t i = 0; i < buttonCount; ++i)
        if (buttons[i].isDefault) { defaultIndex = i; break; }
    // The text is cut to the box's 1024 bytes before conversion, on a character boundary.
    std::string t = text ? text : "";
    if (t.size() > 1023) t.resize(1023);
    std::string titleUtf8 = Cp932ToUtf8(title ? title : "");
    std::string textUtf8 = Cp932ToUtf8(t);
    // Before start-up, or after a stop, the headless backend's box is used, so a message can be
    // given without a running backend.
    const PlatformBackendOps* ops = activeBackend ? activeBackend : &HEADLESS_BACKEND;
    PlatformWindowRecord* ownerRecord;
    {
        std::lock_guard<std::recursive_mutex> guard(windowLock);
        ownerRecord = PlatformRecordOf(owner);
    }
    // Not under the window lock: the box is modal and may run for a long time.
    return ops->messageBox(ownerRecord, titleUtf8, textUtf8, buttons, buttonCount, defaultIndex, icon);
}


// The state is reset before the call and again after a failure, so false never comes with a
// half-filled state.
bool PlatformReadJoystick(int32_t index, PlatformJoystickState* state) {
    *state = PlatformJoystickState{};
    if (!activeBackend || index < 0 || index >= PLATFORM_MAX_JOYSTICKS) return false;
    if (activeBackend->readJoystick(index, state)) return true;
    *state = PlatformJoystickState{};
    return false;
}

namespace {

// Native window ids the engine accepts: X window ids are 32-bit.
bool ValidForeignId(uint64_t id) { return id != 0 && id <= 0xFFFFFFFFull; }

}  // namespace

// Fills the caller's record and adds nothing to the table; PlatformAdoptForeignWindow does that.
// The flags are set after the backend succeeds, replacing any it wrote.
bool PlatformOpenForeignWindow(uint64_t id, PlatformWindowRecord* w) {
    if (!ValidForeignId(id) || !activeBackend || !activeBackend->openForeignWindow(id, w)) return false;
    w->flags = PLATFORM_WINDOW_FRAMELESS;
    return true;
}

// False as well when no backend runs or the id is out of range.
bool PlatformForeignWindowAlive(uint64_t id) {
    const PlatformBackendOps* ops = PlatformRunningBackend();
    return ValidForeignId(id) && ops && ops->foreignWindowAlive(id);
}

// Gives a window that belongs to someone else a handle and a picture of its own, so the other
// services can work with it. It shares the table and its limit with PlatformCreateWindow and
// returns 0 on failure, in which case no handle is spent.
PlatformWindow PlatformAdoptForeignWindow(uint64_t nativeId) {
    std::lock_guard<std::recursive_mutex> guard(windowLock);
    if (!activeBackend || windows.size() >= 4096) return 0;
    PlatformWindowRecord w;
    if (!PlatformOpenForeignWindow(nativeId, &w)) return 0;
    // The size comes from the foreign window and may lie outside the range the pictures allow, so
    // it is clamped instead of refused.
    int32_t width = std::clamp(w.width, 1, PLATFORM_MAX_WINDOW_SIDE);
    int32_t height = std::clamp(w.height, 1, PLATFORM_MAX_WINDOW_SIDE);
    // The reported size has no pixels behind it yet. It is zeroed until PlatformResizePicture
    // creates the black picture and stores the clamped size with it.
    w.width = w.height = 0;
    PlatformResizePicture(&w, width, height);
    w.live = true;
    w.shown = true;  // its owner shows it
    windows.push_back(std::move(w));
    return static_cast<PlatformWindow>(windows.size());
}
