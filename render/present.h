// Window presentation: at the end of every frame that draws, each game window shows its
// composed root layer. The main window's picture is centred and scaled to the game area that
// the window sizing computed; sub-windows show their root layer unscaled; a window whose root
// is hidden is painted black once. Only the part of the picture that changed is sent to the
// window whenever that gives the same window contents.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct ObjectNode;

// What presentation reads of a game window.
struct PresentTarget {
    int32_t index;             // 0 is the main window
    PlatformWindow handle;
    int32_t logicalWidth, logicalHeight;
    uint8_t visible;
    ObjectNode* rootLayer;
    uint8_t* pictureShown;     // set when a frame was presented, cleared by the black frame
};

// One window at the end of a frame: black once when hidden, the composed frame when its root
// changed. Returns g_quitRequested.
int PresentToWindow(const PresentTarget& window);

// Puts one composed frame on the window (also used by repaints, after they set the root's
// present rectangle to the whole layer).
void PresentFrame(const PresentTarget& window, ObjectNode* root);

// The frame step's presentation of game window 0..3 (reads the window record); returns
// g_quitRequested.
int PresentWindowLayer(int window);
// Repaint of a window's whole picture (paint and activation), outside the frame step.
void RedrawWindowLayer(int window);
// Window-size and window-move handling of the game windows (window sizing).
void OnAppWindowSize(int window);
void OnAppWindowMove(int window);

// Forgets what each window last showed, so the next present sends the whole picture (after a
// resize, a display change or a repaint of the whole window).
void InvalidatePresentedPictures();
