// The main window's display state in one record: the client and game-area sizes, the screen
// buffer that holds the scaled picture, the picture fit, the stretch of a maximised window, the
// sizes saved for the way back from a stretch or from full screen, full screen itself, the
// rectangle of the display that holds the window, and where the picture sits in the client
// area. Window sizing, full screen, presentation and the window commands all read and write
// this one record; ResetDisplayState puts it back to its start-up state.
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayState {
    int32_t clientWidth = 0, clientHeight = 0;      // the main window's client size
    int32_t gameAreaWidth = 0, gameAreaHeight = 0;  // the size the picture is drawn at
    // The BGRA buffer of the displayed picture: gameAreaWidth x 4 x (gameAreaHeight + 1) + 4
    // bytes; owned by AllocScreenBuffer / FreeScreenBuffer.
    uint8_t* screenBuffer = nullptr;
    size_t screenBufferSize = 0;
    int32_t fullScreenBpp = 0;      // the depth full screen asks of the display
    uint8_t fitMode = 0;            // FitMode (core/window_fit.h) of the current picture
    uint8_t stretchedWindow = 0;    // the main window is maximised and stretches the picture
    // The sizes before a stretch, kept to restore them.
    int32_t savedClientWidth = 0, savedClientHeight = 0;
    int32_t savedGameAreaWidth = 0, savedGameAreaHeight = 0;
    uint8_t restorePending = 0;     // the next size event ends a stretch
    uint8_t frameChangePending = 0; // the window's frame changed; the next size event re-fits
    int32_t savedFrameExtraWidth = 0, savedFrameExtraHeight = 0;
    int32_t displayNumber = 0;      // the display the main window was last found on
    uint8_t recreateDevice = 0;     // the picture surface must be made again (display change)
    uint8_t fullScreen = 0;         // the main window is in full screen
    // The display holding the main window: its origin on the desktop and its mode's size.
    int32_t monitorX = 0, monitorY = 0;
    int32_t monitorWidth = 0, monitorHeight = 0;
    // Where the picture's top-left corner sits in the client area.
    int32_t screenOffsetX = 0, screenOffsetY = 0;
};

extern DisplayState g_display;

// Frees the screen buffer and puts every field back to its start-up value (start-up, tests).
void ResetDisplayState();

// The screen buffer rule for a picture of width x height: 0, or -1 after a fatal report (the
// buffer is then dropped).
int AllocScreenBuffer(int32_t width, int32_t height);
void FreeScreenBuffer();
// Buffer bytes for a picture, computed without overflow; 0 when a side is outside 1..8192.
size_t ScreenBufferBytes(int64_t width, int64_t height);
