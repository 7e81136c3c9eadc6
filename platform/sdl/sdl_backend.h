// What the SDL backend's files offer one another (sdl/, the sdl_x11_* adapters included: they
// work on SDL's X11 windows). Internal to this folder: the rest of platform/ reaches the backend only
// through its record, SDL2_BACKEND (platform/backend.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

// The SDL backend's menus: a modal popup (x, y on the desktop), the native window following a
// new or removed bar (oldBar: the strip it had), drawing the bar, and a click at bar position x
// (true with event filled when an item was chosen).
int32_t SdlTrackPopupMenu(const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y);
int32_t SdlTrackPopupMenuOf(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y);
void SdlMenuBarChanged(PlatformWindowRecord* w, int32_t oldBar);
void SdlDrawMenuBar(PlatformWindowRecord* w);
bool SdlMenuBarClick(PlatformWindow id, PlatformWindowRecord* w, int32_t x, PlatformEvent* event);
// Puts a window's menu bar and its whole last picture on the screen again (what an exposure
// uncovered).
void SdlRepaintWindow(PlatformWindowRecord* w);
// The desktop position of a record's client area origin under SDL.
void SdlClientOrigin(const PlatformWindowRecord* w, int32_t* x, int32_t* y);

// ---- The desktop services (cursor_sdl.cpp, clipboard_sdl.cpp, system_facts_sdl.cpp,
// text_input_sdl.cpp, sdl_x11_foreign_window.cpp, sdl_x11_window_desktop.cpp); entries of its record.

void SdlShowCursor(bool show);
bool SdlCursorShown();
void SdlSetCursorShape(int32_t shape);
PlatformCursorPictureResult SdlSetCursorPicture(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                                                int32_t hotX, int32_t hotY);
void SdlWarpCursor(PlatformWindowRecord* w, int32_t x, int32_t y);
void SdlResetCursor();
bool SdlSetClipboardText(const std::string& sjis);
bool SdlGetClipboardText(std::string* sjis);
bool SdlOpenForeignWindow(uint64_t id, PlatformWindowRecord* w);
bool SdlForeignWindowAlive(uint64_t id);
int32_t SdlDisplayCount();
void SdlDescribeDisplay(int32_t index, std::string* name, PlatformDisplayMode* current);
bool SdlApplyWindowShape(PlatformWindowRecord* w);
void SdlFlashWindow(PlatformWindowRecord* w, int32_t count);
bool SdlRestackWindow(PlatformWindowRecord* w, PlatformStacking order, PlatformWindowRecord* reference);
void SdlMaximizeWindow(PlatformWindow id, PlatformWindowRecord* w, bool maximize);
bool SdlBeginWindowDrag(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y);
void SdlAllowScreenSaver(bool allow);
// Before a window the engine hid is shown again on X11: waits (bounded) until the window
// manager has finished with its withdrawal (sdl_x11_window_desktop.cpp).
void SdlAwaitWithdrawal(PlatformWindowRecord* w);
// Before a window is shown on X11 under a window manager: the manager is to frame it around its
// own corner where it stands, not put its frame's corner there (sdl_x11_window_desktop.cpp).
void SdlHoldClientPlace(PlatformWindowRecord* w);
// Moves the native window so that its own corner (not a window manager's frame) stands at x, y
// on the desktop (sdl_x11_window_desktop.cpp; elsewhere SDL's move).
void SdlMoveWindowTo(PlatformWindowRecord* w, int x, int y);
// Before SDL shows a window on X11: asks for its map and waits (bounded, ended by a signal)
// until it is on the screen; false when it is not, and SDL's show, which would wait for it
// without a bound, is then left out (sdl_x11_window_desktop.cpp). True on other video systems.
bool SdlAwaitMapping(struct SDL_Window* native);
// Where the pointer is on the desktop now, and whether the left button is held
// (sdl_x11_window_desktop.cpp).
bool SdlGlobalPointer(const PlatformWindowRecord* w, int* x, int* y);
// Where the native window stands, as the X server has it now (its corner on the root and its
// size, the menu bar's strip included); false on any other video system (sdl_x11_window_desktop.cpp).
bool SdlX11WindowRect(const PlatformWindowRecord* w, PlatformRect* rect);
// Replaces the place SDL reported for the window (x, y) with the X server's and, where they
// differ, corrects SDL's own idea of it; on other video systems SDL's word stands
// (sdl_x11_window_desktop.cpp).
void SdlSettleWindowOrigin(const PlatformWindowRecord* w, int32_t* x, int32_t* y);
// Gives the native window the record's size limits, the menu bar's strip added (backend_sdl.cpp).
void SdlApplySizeLimits(PlatformWindowRecord* w);
// Moves the window with the pointer, as from a left press at client position (x, y), until the
// left button goes up (backend_sdl.cpp): a move of the engine's own where no window manager
// can be asked to make it.
void SdlFollowPointerWhileHeld(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y);
// Every X event SDL hands over (SDL_SYSWMEVENT, in the order read) goes here, from any loop that
// takes SDL's events: the moves above are worked out from them (backend_sdl.cpp).
union SDL_Event;
void SdlTrackX11Event(const SDL_Event& ev);
// Keeps an event that a local event loop (a popup menu, a dialog, a box) takes for the game
// windows, to be handed back to SDL in order when the loop ends; of the events that say only
// where something is now (the pointer, a stick), or that a window was uncovered, moved or
// resized, the latest stands in for the earlier of the same thing, so that nothing piles up one
// event per X event or device report (backend_sdl.cpp). An X event itself is handed to
// SdlTrackX11Event now and never kept: SDL's copy of it is valid only until the next is taken.
void SdlKeepForTheGame(std::vector<SDL_Event>* kept, SDL_Event ev);
struct SDL_Window;
// Under X11: once the connection SDL shares among its windows is lost (the X server ended), the
// program ends through its quit path instead of Xlib ending the process mid-frame (sdl_x11_display_loss.cpp).
void SdlWatchForDisplayLoss(SDL_Window* window);
// True once that connection was lost. SDL's other connection to the same server would meet the
// loss only when SDL closes it, with Xlib's exit inside its lock: the video subsystem is then
// left as it is for the process's end.
bool SdlDisplayLost();
// SDL's start of the given subsystems, without libdbus starting a session bus of its own where
// none can be found, and with Xlib's compiled Compose table kept between starts (backend_sdl.cpp).
bool SdlInitWithoutBusAutolaunch(uint32_t subsystems);
// The SDL backend's message box (message_box_sdl.cpp): drawn by a fresh process of this
// executable, owned by owner's window where it is an X11 window; the id of the button chosen,
// or the last button's id when the box was closed another way or could not be shown.
int32_t SdlShowMessageBox(PlatformWindowRecord* owner, const std::string& titleUtf8, const std::string& textUtf8,
                          const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon icon);
// Where every box and dialog of the engine stands (message_box_sdl.cpp): centred on its owner
// when the owner is shown, else on the screen that holds the main window (the primary screen
// before there is one), and wholly inside that screen's usable area; *onOwner (when given) tells
// whether area is the owner's. False when the video is not running. Callers hold the window lock.
bool SdlBoxArea(const PlatformWindowRecord* owner, PlatformRect* area, PlatformRect* screen, bool* onOwner = nullptr);
// The top-left corner of a box of outerW x outerH centred on area and moved wholly inside screen
// (its top-left corner at the screen's when the box is larger).
void SdlPlaceInside(const PlatformRect& area, const PlatformRect& screen, int32_t outerW, int32_t outerH, int32_t* x,
                    int32_t* y);
// Moves a shown window of the engine's own dialogs where SdlPlaceInside puts a box of its size,
// its window manager's frame included; false on any other video system (sdl_x11_box_placement.cpp).
bool SdlPlaceShownDialog(struct SDL_Window* window, const PlatformRect& area, const PlatformRect& screen);
// In the process that draws a box on X11: watches the X server for the box's window of that
// title and places it by SdlPlaceInside once it is shown (area and screen null: the whole X
// screen; centreOn not 0: the area is that X11 window's place as the server reports it then,
// while it is on the screen). Returns at once; false when no X connection could be opened
// (sdl_x11_box_placement.cpp).
bool SdlPlaceBoxWhenShown(const std::string& titleUtf8, const PlatformRect* area, const PlatformRect* screen,
                          uint64_t centreOn);
// The X11 window id of a record under SDL on X11, else 0.
uint64_t SdlNativeX11Window(const PlatformWindowRecord* w);
bool SdlAskText(PlatformWindow owner, const std::string& title, const std::string& prompt, const std::string& defaultText,
                int32_t limit, std::string* answer);
