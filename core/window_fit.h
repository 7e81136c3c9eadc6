// Window sizing and picture fit of the main window: how large the logical picture is drawn in
// the client area (the fit), the screen buffer that holds the scaled picture, the client size a
// resize snaps to at the aspect, the tracking limits and the stretch of a maximised window. The
// computations are plain functions of their inputs so the window procedure and tests call them
// alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/display.h"

// The client and game-area sizes, the screen buffer, the fit and the saved sizes are the
// display record's (core/display.h); the fit setting is the user settings' (core/settings.h).

enum FitMode : uint8_t { FIT_UNSCALED = 0, FIT_WIDTH = 1, FIT_HEIGHT = 2, FIT_STRETCH = 3 };


struct PictureFit {
    int32_t width, height;
    uint8_t fitMode;
};

// The picture size for a logical size in a target area under a fit setting. stretched: the
// main window is a maximised stretched window outside full screen (always fits inside).
PictureFit ComputePictureFit(uint8_t aspectMode, bool stretchedWindow, bool fullScreen, int32_t logicalW,
                             int32_t logicalH, int32_t targetW, int32_t targetH, int32_t desktopW, int32_t desktopH);

// Fits the picture into a target area (g_display.fitMode, the game area) and resizes the screen buffer
// when the picture size changed. Returns 0.
int ResizeScreenBuffer(int32_t logicalW, int32_t logicalH, int32_t targetW, int32_t targetH);

struct TrackingLimits {
    int32_t minWidth, minHeight, maxWidth, maxHeight;
    bool valid;
};
// Minimum and maximum window sizes for window mode at the logical aspect on the desktop.
TrackingLimits ComputeTrackingLimits(int32_t logicalW, int32_t logicalH, int32_t desktopW, int32_t desktopH,
                                     int32_t extraW, int32_t extraH);

// Gives the main window its tracking limits (ComputeTrackingLimits for its logical size on the
// desktop, as client sizes) in window mode, and takes them away while it is stretched or full
// screen. Called when the window is made, when its logical size or display changes and when
// it enters or leaves the stretch or full screen.
void ApplyTrackingLimits();

struct AppWindow;
// Gives a game window a new logical (picture) size. The main window's tracking limits follow at
// once, so every change of the logical size after the window is made comes through here; a
// window not made yet takes its limits when it is made.
void SetLogicalSize(AppWindow* w, int32_t width, int32_t height);

// The client size that a resized normal window snaps to: the dragged client size limited to
// the desktop, then one side following the other at the logical aspect.
void FitClientToAspect(int32_t* clientW, int32_t* clientH, int32_t logicalW, int32_t logicalH, int32_t desktopW,
                       int32_t desktopH);
