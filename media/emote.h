// E-mote players: the driver plug-in, the slots of layers carrying a player, and the per-frame
// advance the frame step hands each of them.
#pragma once

#include <cstdint>

struct FileLocation;
struct Layer;

extern uint8_t g_emoteLoaded;                    // the driver plug-in is loaded
constexpr int EMOTE_SLOT_COUNT = 128;
extern Layer* g_emoteLayers[EMOTE_SLOT_COUNT];    // layers carrying a player, or null
extern float g_emotePendingElapsed[EMOTE_SLOT_COUNT];  // milliseconds not yet handed to each player

// 1 while the driver plug-in is loaded, else 0.
int IsEmoteDriverLoaded();
// Loads the E-mote model of owner (a layer) from the located .psb file under its resolved name;
// 0 loaded or no driver (the layer keeps its placeholder picture), non-zero failed after a report.
int LoadEmoteModel(FileLocation* location, const char* resolvedName, void* owner);
// Loads the driver plug-in (sets g_emoteLoaded on success); 0 always, a missing driver is no error.
int LoadEmotePlugin();
// Advances the layer's player by elapsedMs milliseconds.
void AdvanceEmotePlayer(Layer* layer, float elapsedMs);
// 1 while the layer's player is animating, else 0.
int IsEmotePlayerAnimating(Layer* layer);
// 1 while the named timeline of the layer's player plays ("" any timeline), else 0.
int IsEmoteTimelinePlaying(Layer* layer, const char* timeline);
// Frees the buffers the layer's player draws into.
void FreeLayerEmoteBuffers(Layer* layer);
// Releases the layer's player; harmless when it has none.
void ReleaseLayerEmote(Layer* layer);
// Releases the driver's device objects.
void ReleaseEmoteDriver();
// Unloads the driver plug-in.
void FreeEmoteModule();
