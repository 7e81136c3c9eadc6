// What the renderer asks of the subsystems above it: the game windows as the shell sees them and
// the E-mote players that draw on the drawing device. The engine shell fills every entry at
// start-up; a test of the renderer alone may leave an entry null, and each entry says what null
// means.
#pragma once

#include <cstdint>

#include "render/present.h"

struct GpuTexture;
struct Layer;

struct RenderCallouts {
    // The view of game window 0..3 as it is now (the device is made at the main window's picture
    // size, a capture is of that size); a window without a record, or a number that names none,
    // gives an empty view: handle 0, sizes 0, no root (null: every view is empty).
    PresentView (*windowView)(int window);
    // True once after the main window moved to another display while the device must follow it;
    // the request is cleared by the answer (null: never).
    bool (*takeDeviceRecreateRequest)();
    // Non-zero when the E-mote driver is loaded, so that E-mote layers draw their players rather
    // than their tiles' pixels (null: never loaded).
    int (*emoteLoaded)();
    // A device was just opened: the driver's object is made on it with plain transforms (a
    // failure only means no model will load). Called only while emoteLoaded (null: nothing).
    void (*attachEmoteDriver)();
    // Draws an E-mote layer's player into tile, its one texture, placed for a back buffer of
    // width x height; render target 0 is the back buffer again afterwards (null: nothing drawn).
    void (*drawEmoteLayer)(Layer* layer, GpuTexture* tile, int32_t width, int32_t height);
    // The device is about to be rebuilt: every player's state is saved and the players and the
    // driver's object go with the device (null: nothing; no player exists).
    void (*releaseEmotePlayers)();
    // The rebuild loaded a layer's model again: its player gets back its scale factors, flag,
    // variables and timelines (null: nothing).
    void (*restoreEmoteLayer)(Layer* layer);
    // The rebuilt device took the players' transforms with it: they are set again for the
    // current window (null: nothing).
    void (*setEmoteTransforms)();
};
extern RenderCallouts g_renderCallouts;

// The main window's view through windowView (empty without the entry): the one way the renderer
// reads the main window.
PresentView MainWindowView();
