// The four game windows: window 0 (the main window, made at start-up) and sub-windows 1 to 3
// (made by the window command). Each has an AppWindow record that the input step and the
// platform commands read and that the engine shell hands down to composition and presentation. The one window-event handler
// turns platform events into engine state: input bytes, requests for the script, the close
// modes, dropped files and raise requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/shared_byte.h"
#include "platform/window.h"

constexpr int APP_WINDOW_COUNT = 4;
constexpr int APP_TITLE_SIZE = 263;
constexpr int APP_MENU_PATH_SIZE = 256;
constexpr int DROPPED_FILE_MAX = 65536;

enum CloseMode : uint8_t {
    CLOSE_MODE_TELL_SCRIPT = 0,  // the script sees g_windowRequests.close and decides
    CLOSE_MODE_ASK = 1,          // ask "終了します。よろしいですか？" first
    CLOSE_MODE_QUIT = 2,         // quit without asking
    CLOSE_MODE_CLOSE_ONLY = 3,   // close only this window
};

struct AppWindow {
    int32_t index = 0;
    int32_t x = 0, y = 0;                            // position asked for by the window command
    int32_t logicalWidth = 0, logicalHeight = 0;     // picture size in logical pixels
    int32_t alpha = 256;
    uint8_t visible = 0;          // window 0: show on the first frame; sub-windows 1
    uint8_t classRegistered = 0;
    SharedByte closeMode = CLOSE_MODE_ASK;  // set by script commands, read by the window events
    uint8_t maximiseAllowed = 0;
    uint8_t maximizeBox = 1;      // the frame offers maximising (the window command's switch)
    uint8_t minimiseAllowed = 1;
    char title[APP_TITLE_SIZE] = {};
    char menuPath[APP_MENU_PATH_SIZE] = {};
    uint8_t pictureShown = 0;
    int32_t savedWidth = 0, savedHeight = 0;
    PlatformWindow handle = 0;    // 0 until created
    SharedByte active = 0;        // has the keyboard focus (the sound thread reads it)
    int32_t mouseX = 0, mouseY = 0;
    uint8_t outside = 0, outsideClient = 0;
    uint8_t reshowOnMove = 1, reshowOnButton = 1, reshowOnWheel = 1;
    uint8_t autoHidden = 0;
    uint32_t idleStart = 0;
};

// The game windows together: the four records, which of them has a live platform window, the
// window options from the project settings and the quit message. One record; ResetGameWindows
// puts it back to its start (the allocated records stay, each reset).
struct GameWindows {
    AppWindow* list[APP_WINDOW_COUNT] = {};                // allocated once by CreateAppWindows
    int32_t created[APP_WINDOW_COUNT] = {-1, -1, -1, -1};  // -1 while the window has no live handle
    // Window options from the project settings.
    char title[APP_TITLE_SIZE] = {};
    uint8_t resizable = 0;
    uint8_t styleOption = 1;  // 0 frameless popup, 1 normal (topmost for the saver), else tool window
    // Set once the main window's destruction asked the main loop to end (the quit message).
    uint8_t quitPosted = 0;
};
extern GameWindows g_gameWindows;
void ResetGameWindows();

// What the window events leave for the script, read (and some written back) through the system
// variables. One record, put back by ResetWindowRequests.
struct WindowRequests {
    int64_t menuCommand = 0;
    int32_t lastKeyDown = 0;
    int32_t mouseButtonEvent = 0;   // 1 left, 2 right, 4 middle
    uint8_t close = 0;
    uint8_t maximize = 0;           // window index + 1
    uint8_t minimize = 0;           // window index + 1
    uint8_t captionDoubleClick = 0;
    // Dropped files as scripts read them (Shift-JIS, '\\' separators, a folder with a trailing
    // '\\'); guarded by EngineLock().
    std::vector<std::string> droppedFiles;
    int32_t droppedFileCount = 0;
};
extern WindowRequests g_windowRequests;
// Clears every request and the dropped-file list (under EngineLock()).
void ResetWindowRequests();

// What the game windows ask of presentation and of the shell when their platform window changes,
// filled at start-up. Null entries do nothing (a test of the window code alone).
struct WindowCallouts {
    // Paints a window's whole picture again (focus change, expose, full-screen switch).
    void (*redrawWindow)(int window);
    // A game window changed size: its game area, fit and placement follow (and, for the main
    // window, what is laid over its picture: the Flash window and the movie).
    void (*windowResized)(int window);
    // The main window moved.
    void (*windowMoved)(int window);
    // Forgets what every window last showed, so that the next presentation sends whole pictures.
    void (*forgetPresentedPictures)();
    // The main window is about to be destroyed: its last picture is kept on request.
    void (*mainWindowClosing)();
    // The main window is about to be destroyed, which ends the run: a frame thread is told to
    // end and is joined first, so no frame presents to (or keeps) a destroyed window.
    void (*stopFrameThread)();
    // True when the click-map layer (g_input.clickMapPath) exists and its pixel under picture
    // position (x, y) of a window, the layer placed at its node's position plus those of its
    // groups below the window root, is not black (blue, green and red all 0). Read at the
    // moment of the press, from the layer as it is then.
    bool (*clickMapHit)(int64_t x, int64_t y);
    // Marks a window's root layer wholly changed, so that the next frame composes and presents
    // the whole picture.
    void (*markWholePicture)(int window);
};
extern WindowCallouts g_windowCallouts;
// Asks the shell to draw window 0..3's picture again (nothing when no shell is connected).
void RedrawGameWindow(int window);

// Allocates the four records (once) and resets them and the requests; 0, or -1 when memory
// runs out.
int CreateAppWindows();
// Frees the records (process end).
void FreeAppWindows();
void ResetAppWindow(AppWindow* w, int index);
// Title, saved size, opacity, close mode 1 and the default flags.
void InitAppWindow(AppWindow* w, const char* title);
// Makes the platform window for a record (hidden). 1 created, 0 failed.
int CreateAppWindow(AppWindow* w, const char* className, const char* title);
// The window's own close: marks it gone, destroys it and, unless its close mode is 3, ends
// the main loop (the quit message). Safe on a window that does not exist.
void CloseAppWindow(int index);
// Asks for the main window to be closed at the next drain of the event queue (any thread).
void PostAppWindowClose(int index);
// Tells the platform whether the user may maximise the window (allowed and its box on); a
// refused maximise is undone at once and only reported to the script.
void ApplyMaximizeRule(AppWindow* w);
// Main window: a window without a sizing frame gets one for a stretch about to begin, as
// desktops offer a maximise only to windows the user may resize (the stretch's end takes it
// away again).
void GiveStretchFrame();
// Main window: the stretch of a maximised window begins (sizes saved, the picture follows the
// client area, fitted inside) or ends (the saved sizes come back).
void BeginStretch();
void EndStretch();
// Brings window 0 to the front, restoring it when minimised.
void ActivateAppWindow(int index);

// The close box of a window, by its close mode.
void OnWindowCloseBox(int index);
// Handles one platform event (the window procedure of every game window).
void HandleWindowEvent(const struct PlatformEvent& event);
// Drains every pending platform event and posted close; returns false once the quit message
// has been read (the main loop then ends).
bool DrainWindowEvents();
// Index 0..3 of the game window with that platform handle, or -1.
int AppWindowIndexOf(PlatformWindow handle);
// Replaces the dropped-file list (under EngineLock()).
void StoreDroppedFiles(const std::vector<std::string>& paths);
