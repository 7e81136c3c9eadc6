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

struct FlashControl;

// What the Flash commands keep between calls. One record; ResetFlashState releases the control
// and puts it back.
struct FlashState {
    int32_t rect[4] = {};  // x, y, width, height in the main window's logical coordinates
    char movieName[FLASH_NAME_SIZE] = {};
    uint8_t open = 0;
    int32_t totalFrames = 0;
    int32_t openValue = 0;
    // The host window: whether it exists and where it lies in the main window's client area.
    uint8_t windowOpen = 0;
    PlatformRect windowRect{};
    // The player control and how many opens hold it. Without a player runtime no control is ever
    // made; the count still decides that a control is released once and forgotten.
    FlashControl* control = nullptr;
    int32_t useCount = 0;
};
extern FlashState g_flash;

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
