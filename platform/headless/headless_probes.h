// What tests may set and read of the headless backend: the answer policies of its dialogs and
// popups, the events and cursor it reports, its joysticks, clipboard and display, and what it
// was asked to do with its windows. Under the SDL backend none of this has an effect (setters)
// or anything to tell (readers answer 0 or empty). The engine includes none of it: it asks the
// service headers, and these calls only stand in for the user and the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/joystick.h"
#include "platform/menu.h"
#include "platform/window.h"

// ---- Input: the user at the keyboard, the mouse and the joysticks ----

// Queues an event as if the user had caused it. An event is queued as the backend would report
// it (a dropped path native, in UTF-8) and reaches the engine as any other does.
void PlatformInjectEvent(const PlatformEvent& event);
// Sets the cursor's desktop position.
void PlatformSetInjectedCursor(int32_t desktopX, int32_t desktopY);
// Sets what a joystick slot answers (connected false removes it).
void PlatformSetHeadlessJoystick(int32_t index, bool connected, const PlatformJoystickState& state);
// Empties the clipboard, as when another program put only a picture there.
void PlatformClearHeadlessClipboard();

// ---- Dialogs: each has an answer policy and keeps what it showed ----

// Message boxes: answer with the button whose id is given when the box has it, else with the
// box's default button (the first button when none is marked). PLATFORM_BUTTON_NONE (the
// initial policy) always takes the default button.
void PlatformSetHeadlessBoxAnswer(int32_t buttonId);
// How many boxes were shown since start, and the last one's title and text (Shift-JIS).
int32_t PlatformHeadlessBoxCount();
std::string PlatformHeadlessLastBoxTitle();
std::string PlatformHeadlessLastBoxText();

// Text input: answer with text (Shift-JIS), or, with null (the initial policy), with the
// default text as if OK was pressed at once.
void PlatformSetHeadlessTextAnswer(const char* text);
// The last text dialog's prompt (Shift-JIS).
std::string PlatformHeadlessLastTextPrompt();

// Popups: answer id when the menu holds an enabled item with that id (at any depth), else
// nothing chosen; 0 (the initial policy) always cancels.
void PlatformSetHeadlessMenuAnswer(int32_t id);
// Popups shown since start, and the items of the last one.
int32_t PlatformHeadlessMenuCount();
std::vector<PlatformMenuItem> PlatformHeadlessLastMenu();
// A click on entry index of a window's menu bar, as the user would make it (the entry's popup
// is answered by the policy; a chosen id is queued as a menu command event).
void PlatformHeadlessClickMenuBar(PlatformWindow window, int32_t index);

// ---- The display: 1920 x 1080, 32 bits, 60 Hz, one display "headless-0" ----

// Replaces the modes it offers (null or count 0: the default list).
void PlatformSetHeadlessDisplayModes(const PlatformDisplayMode* modes, int32_t count);
// Makes it refuse every mode change (as a driver may).
void PlatformSetHeadlessRefuseModeChange(bool refuse);
// The mode it shows now.
PlatformDisplayMode PlatformHeadlessCurrentDisplayMode();

// ---- What the desktop was asked to do with a window since it was made ----

// Raises (PlatformRaiseWindow).
int32_t PlatformHeadlessRaiseCount(PlatformWindow window);
// Calls for attention (PlatformFlashWindow with a count above 0).
int32_t PlatformHeadlessFlashCount(PlatformWindow window);
// Moves handed to the desktop (PlatformBeginWindowDrag), and the client position of the last.
int32_t PlatformHeadlessDragCount(PlatformWindow window, int32_t* lastX, int32_t* lastY);

// ---- Locks: where a game's lock files lie and whether another process holds one ----
// (Kept with the locks in platform/instance_lock.cpp; they answer under either backend.)

// The name of a lock's file inside the lock folder.
std::string PlatformInstanceLockFileName(const char* name);
// The lock file of a name in the lock folder as the home spells it, before any link is
// followed; empty when no home is known.
std::string PlatformInstanceLockPath(const char* name);
// True when some process holds the named lock (a lock file that is not the user's own counts
// as not held: nothing of it is used).
bool PlatformIsInstanceLockHeld(const char* name);
