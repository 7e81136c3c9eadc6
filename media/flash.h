// The Flash host: the Flash commands and their state. No Flash player exists for this system,
// so the host takes the path a missing player runtime takes: the commands keep the rectangle,
// the name and the value the script stores with an open, check the file, answer the queries,
// and say once per run that the player is missing; nothing is drawn and the game keeps showing
// beneath the place the movie would have had.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct CommandCall;

constexpr int32_t FLASH_NAME_SIZE = 261;

extern int32_t g_flashRect[4];  // x, y, width, height in the main window's logical coordinates
extern char g_flashMovieName[FLASH_NAME_SIZE];
extern uint8_t g_flashOpen;
extern int32_t g_flashTotalFrames;
extern int32_t g_flashOpenValue;
// The host window: whether it exists and where it lies in the main window's client area.
extern uint8_t g_flashWindowOpen;
extern PlatformRect g_flashWindowRect;
// The player control and how many opens hold it. Without a player runtime no control is ever
// made; the count still decides that a control is released once and forgotten.
struct FlashControl;
extern FlashControl* g_flashControl;
extern int32_t g_flashUseCount;

int32_t CmdFlashOpen(CommandCall& call);
int32_t CmdFlashClose(CommandCall& call);
int32_t CmdFlashQuery(CommandCall& call);

// Moves the host window with the main window's size change.
void RepositionFlashWindow(double scaleX, double scaleY);
// Releases the control (once, whatever the number of calls) and destroys the host window
// (shutdown).
void ReleaseFlashControl();
// Forgets the Flash state, including whether the missing runtime was already told (tests).
void ResetFlashState();
