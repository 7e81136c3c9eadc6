// How the game windows reach presentation: the view of each window that the frame step and the
// repaints build from the window records, the window roots and the display record and hand
// down, and the window sizing that keeps the display record in step with the main window.
#pragma once

#include "render/present.h"

struct ImageWindowView;

// The view of game window 0..3 as it is now; empty (exists false) for a number that names no
// window or a window without a record. Reads only: the picture's place is settled by presenting.
PresentView ViewOfGameWindow(int window);
// The frame step's presentation of game window 0..3; returns QuitRequested().
int PresentWindowLayer(int window);
// Repaint of a window's whole picture (paint and activation), outside the frame step.
void RedrawWindowLayer(int window);
// Window-size and window-move handling of the game windows (window sizing).
void OnAppWindowSize(int window);
void OnAppWindowMove(int window);

// Game window 0..3's logical size and pointer for the layers; false without a window record.
bool ReadImageWindow(int window, ImageWindowView* view);
// True once after the main window moved to a display for which the drawing device must be made
// again; the request is cleared.
bool TakeDeviceRecreateRequest();
