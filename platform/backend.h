// The record each backend fills (like SDL's VideoDevice): platform.cpp keeps the window table
// and the shared behaviour, and calls these for what only the backend can do. Internal to
// platform/; the engine includes the service headers instead.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cursor.h"
#include "platform/events.h"
#include "platform/joystick.h"
#include "platform/menu.h"
#include "platform/message_box.h"
#include "platform/picture_memory.h"
#include "platform/window.h"
#include "platform/window_desktop.h"

struct PlatformWindowRecord {
    bool live = false;
    bool shown = false;
    bool minimized = false;
    std::string titleUtf8;
    int32_t x = 0, y = 0, width = 0, height = 0;  // client area on the desktop
    uint32_t flags = 0;
    // Client sizes the user may drag the frame between (0: no limit that way).
    int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // Made to bypass a compositor / with its pixels unscaled (platform/window.h).
    bool bypassCompositor = false, highDpi = false;
    // Client-size BGRA, opaque. On picture blocks: a 1280 x 720 picture is two huge pages to
    // fault in rather than 900 small ones (it is filled whole when made).
    std::vector<uint8_t, PictureAllocator<uint8_t>> picture;
    // A present that went straight into the native window's pixels left picture behind inside
    // this rectangle (width 0: picture is current); PlatformSyncPicture brings it up to date.
    PlatformRect pictureBehind{};
    void* native = nullptr;        // the backend's own window
    uint8_t fullScreen = PLATFORM_FULLSCREEN_OFF;  // PlatformFullScreenMode
    PlatformDisplayMode fullScreenMode{};          // the exclusive mode in use
    PlatformRect windowed{};                       // client area to go back to after full screen
    std::vector<PlatformMenuItem> menuBar;         // the strip above the client area (empty: none)
    // The desktop services of platform/window_desktop.h.
    std::vector<PlatformRect> shape;               // client rectangles of its shape (empty: none)
    bool maximized = false;
    bool maximizable = true;                       // false: a maximise is undone at once
};

struct PlatformBackendOps {
    const char* name;
    bool (*start)();
    void (*stop)();
    // Makes the native window for a record whose size, position, title and flags are set.
    bool (*createWindow)(PlatformWindow id, PlatformWindowRecord* w, bool centre);
    void (*destroyWindow)(PlatformWindowRecord* w);
    void (*showWindow)(PlatformWindowRecord* w, bool show);
    void (*raiseWindow)(PlatformWindow id, PlatformWindowRecord* w);
    void (*applyTitle)(PlatformWindowRecord* w);
    void (*applyClientSize)(PlatformWindowRecord* w);
    void (*applyPosition)(PlatformWindowRecord* w);
    void (*applyFlags)(PlatformWindowRecord* w);
    // Gives the native window the record's size limits.
    void (*applySizeLimits)(PlatformWindowRecord* w);
    // Minimises the native window (the record already says so).
    void (*minimizeWindow)(PlatformWindowRecord* w);
    void (*cursorInWindow)(const PlatformWindowRecord* w, int32_t* x, int32_t* y);
    // The cursor's position on the desktop (whatever window it is over); false when unknown.
    bool (*cursorOnDesktop)(int32_t* x, int32_t* y);
    PlatformDisplayInfo (*displayInfo)();
    // The record's picture changed inside rect: put that part on the screen.
    void (*showPicture)(PlatformWindowRecord* w, const PlatformRect& rect);
    bool (*pollEvent)(PlatformEvent* event);
    int32_t (*messageBox)(PlatformWindowRecord* owner, const std::string& titleUtf8, const std::string& textUtf8,
                          const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon icon);
    bool (*readJoystick)(int32_t index, PlatformJoystickState* state);
    // The display under the window's centre.
    bool (*windowDisplay)(const PlatformWindowRecord* w, PlatformWindowDisplay* display);
    int32_t (*listModes)(int32_t display, PlatformDisplayMode* modes, int32_t capacity);
    // Puts the native window into a full-screen state (the record still holds the old one).
    // On success for DESKTOP and EXCLUSIVE, area is the client rectangle on the desktop now; on
    // failure the native window is windowed and the display in its desktop mode. OFF only
    // leaves full screen: platform.cpp then puts the windowed size and position back.
    bool (*setFullScreen)(PlatformWindowRecord* w, PlatformFullScreenMode mode, const PlatformDisplayMode* displayMode,
                          PlatformRect* area);

    // ---- Desktop services. The service files check arguments and keep the shared state, and
    // call these for what the system does.
    // Shows or hides the cursor over every window.
    void (*showCursor)(bool show);
    // True when the cursor is shown.
    bool (*cursorShown)();
    // Uses a system cursor (shape is a valid PlatformCursorShape).
    void (*setCursorShape)(int32_t shape);
    // Uses a cursor made of a checked BGRA picture, its hotspot on the picture; else says which
    // step failed.
    PlatformCursorPictureResult (*setCursorPicture)(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, int32_t hotX,
                             int32_t hotY);
    // Moves the cursor to a client position of a live window.
    void (*warpCursor)(PlatformWindowRecord* w, int32_t x, int32_t y);
    // Frees every cursor made and shows the default arrow again.
    void (*resetCursor)();
    // Puts Shift-JIS text on the clipboard (converted here at the edge); false when refused.
    bool (*setClipboardText)(const std::string& sjis);
    // The clipboard's text in Shift-JIS; false when it holds none.
    bool (*getClipboardText)(std::string* sjis);
    // A modal popup at client position x, y of owner (0: a desktop position); the id chosen or
    // 0. Runs under the window lock and is the one event pump while it is open.
    int32_t (*trackPopupMenu)(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y);
    // The record's menu bar changed (oldBar: the height of the strip it had).
    void (*menuBarChanged)(PlatformWindowRecord* w, int32_t oldBar);
    // Adopts another program's window by native id (1 to 2^32 - 1), filling the record's native
    // window, client size and position; false when it names no window to draw into.
    bool (*openForeignWindow)(uint64_t id, PlatformWindowRecord* w);
    // False once the adopted window named by id is gone.
    bool (*foreignWindowAlive)(uint64_t id);
    // How many display devices there are.
    int32_t (*displayCount)();
    // The name (UTF-8) and current mode of display index.
    void (*describeDisplay)(int32_t index, std::string* name, PlatformDisplayMode* current);
    // Asks for one line of text (Shift-JIS in and out, no line breaks in the answer) in a dialog
    // owned by owner, its field holding at most limit Shift-JIS bytes where the dialog can
    // limit typing; false when no dialog could be shown.
    bool (*askText)(PlatformWindow owner, const std::string& title, const std::string& prompt,
                    const std::string& defaultText, int32_t limit, std::string* answer);

    // ---- Window desktop services (window_desktop.h): the record already holds the new state.
    // Gives the native window the record's shape; false when the system cannot shape windows.
    bool (*applyShape)(PlatformWindowRecord* w);
    // Asks for attention (count above 0) or stops asking (0).
    void (*flashWindow)(PlatformWindowRecord* w, int32_t count);
    // Restacks the window (reference: the window of PLATFORM_STACK_BEHIND); false when refused.
    bool (*restackWindow)(PlatformWindowRecord* w, PlatformStacking order, PlatformWindowRecord* reference);
    // Maximises the window or gives it its earlier size back.
    void (*maximizeWindow)(PlatformWindow id, PlatformWindowRecord* w, bool maximize);
    // Hands a held left press at client position (x, y, inside the client area) to the
    // desktop, which moves the window until the button goes up; the window's own button-up
    // event follows. False when the desktop cannot start a move.
    bool (*beginDrag)(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y);
    // Lets the system's screen saver start (true) or keeps it off (false).
    void (*allowScreenSaver)(bool allow);

    // ---- Presenting without the record's picture (both null when the backend cannot).
    // Copies a BGRA rectangle (rect in client coordinates, src at its first pixel, stride bytes
    // a row; alpha shown as opaque) straight into the native window's pixels and puts it on the
    // screen, leaving the record's picture behind there (pictureBehind grows to cover it).
    // False when the window's pixels cannot take it: the caller then goes through the picture.
    bool (*presentDirect)(PlatformWindowRecord* w, const uint8_t* src, size_t stride, const PlatformRect& rect);
    // Copies what presentDirect left only in the window back into the record's picture.
    void (*syncPicture)(PlatformWindowRecord* w);
};

extern const PlatformBackendOps HEADLESS_BACKEND;
extern const PlatformBackendOps SDL2_BACKEND;

// The first entry of a backend record left empty ("PlatformBackendOps.applyTitle"), or null when
// the record is complete: every entry but the direct-present pair must be filled, and that pair
// is filled together or not at all. A backend with an empty entry is refused at start.
const char* FindUnfilledBackendEntry(const PlatformBackendOps& ops);

// The SDL backend's last error text (for the note when a forced SDL start fails).
const char* PlatformSdlError();

// The backend running now, or null before the start and after the stop.
const PlatformBackendOps* PlatformRunningBackend();

// For backends: the record of a handle (null when dead), and the handle of a native window.
PlatformWindowRecord* PlatformRecordOf(PlatformWindow window);
PlatformWindow PlatformWindowOfNative(const void* native);
// Resizes a record's picture to its client size, keeping the overlapping part (new area black).
void PlatformResizePicture(PlatformWindowRecord* w, int32_t width, int32_t height);
// Brings a record's picture up to date with what a direct present left only in the window;
// everything that reads the picture calls it first.
void PlatformSyncPicture(PlatformWindowRecord* w);
// Checks the watched raise requests; true with event filled when one was found.
bool PlatformTakeRaiseRequest(PlatformEvent* event);

// ---- Menus (platform/menu*.cpp) ----------------------------------------------------------------

// The lock that guards the window table (recursive: the backends' event pumps run under it).
std::recursive_mutex& PlatformWindowLock();
// Height of a record's menu bar strip: the native window is that much taller than the client.
// A full-screen window shows no bar (it covers the display); the bar comes back with the window.
inline int32_t MenuBarHeightOf(const PlatformWindowRecord* w) {
    return w && !w->menuBar.empty() && w->fullScreen == PLATFORM_FULLSCREEN_OFF ? PLATFORM_MENU_BAR_HEIGHT : 0;
}
// The headless backend's popup: the policy's answer when the menu offers it enabled, else 0;
// each popup is written to stderr as one line (menu.cpp).
int32_t HeadlessTrackPopupMenu(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y);
// Releases the screen-saver inhibit and forgets the switch (PlatformStop).
void PlatformResetScreenSaverBlock();
