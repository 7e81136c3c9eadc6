// Window presentation: at the end of every frame that draws, each game window shows its
// composed root layer. The main window's picture is centred and scaled to the game area that
// the window sizing computed; sub-windows show their root layer unscaled; a window whose root
// is hidden is painted black once. Only the part of the picture that changed is sent to the
// window whenever that gives the same window contents.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct ObjectNode;

// What presentation reads of a game window and of the display that shows the main window's
// picture: the shell fills one for each present or repaint and hands it down, so presentation
// reads no window or display record of its own.
struct PresentView {
    bool exists = false;               // false: no such window, and every other field is empty
    int32_t index = 0;                 // 0 is the main window
    PlatformWindow handle = 0;         // 0: nothing is sent
    int32_t logicalWidth = 0, logicalHeight = 0;
    uint8_t visible = 0;
    ObjectNode* rootLayer = nullptr;
    uint8_t* pictureShown = nullptr;   // set when a frame was presented, cleared by the black frame
    // The main window's client area and the game area its picture is drawn at inside it.
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t gameAreaWidth = 0, gameAreaHeight = 0;
    // Where the picture's top-left corner sits in the client area.
    int32_t offsetX = 0, offsetY = 0;
    uint8_t fullScreen = 0;            // the main window is in full screen
    uint8_t stretchedWindow = 0;       // the main window is maximised and stretches the picture
    // The buffer the scaled picture is kept in: gameAreaWidth x gameAreaHeight BGRA rows and a
    // spare row; null while there is none.
    uint8_t* screenBuffer = nullptr;
};

// What presentation calls outside its folder, filled at start-up.
struct PresentCallouts {
    // Draws what lies over the main window's picture (a movie's picture) after a frame or a
    // repaint was presented there; null draws nothing.
    void (*drawOverMainWindow)(PlatformWindow window);
};
extern PresentCallouts g_presentCallouts;

// One window at the end of a frame: black once when hidden, the composed frame when its root
// changed. Returns QuitRequested().
int PresentToWindow(const PresentView& window);

// Puts one composed frame on the window (also used by repaints, after they set the root's
// present rectangle to the whole layer).
void PresentFrame(const PresentView& window, ObjectNode* root);

// Repaint of a window's whole picture (paint and activation), outside the frame step: nothing
// while the window or its root is hidden.
void RepaintWindow(const PresentView& window);

// Forgets what each window last showed, so the next present sends the whole picture (after a
// resize, a display change or a repaint of the whole window).
void InvalidatePresentedPictures();
