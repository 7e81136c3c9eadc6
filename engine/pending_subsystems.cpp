// TEMPORARY: placeholders for subsystems under construction. Every definition below does
// nothing and answers success, so that start-up, the frame step and shutdown can call each
// subsystem at its place in the fixed order today. The lead deletes each one as the real
// subsystem lands; none of them is behaviour.
#include "engine/pending_subsystems.h"

#include <cstdio>

#include "core/app_window.h"

// ---- Developer mode after the compiler-present check: the shared-memory hand-over.
int ExchangeWithScriptCompiler() { return 0; }  // placeholder: nothing handed over



// ---- Movies, Flash and E-mote.
uint8_t g_mciMovieOpen = 0;
uint8_t g_moviePlaying = 0;
uint8_t g_emoteLoaded = 0;
Layer* g_emoteLayers[EMOTE_SLOT_COUNT] = {};
float g_emotePendingElapsed[EMOTE_SLOT_COUNT] = {};
int LoadEmotePlugin() { return 0; }          // placeholder: the driver never loads
void AdvanceEmotePlayer(Layer*, float) {}    // placeholder
int IsEmotePlayerAnimating(Layer*) { return 0; }  // placeholder
int IsEmoteTimelinePlaying(Layer*, const char*) { return 0; }  // placeholder
void FreeLayerEmoteBuffers(Layer*) {}        // placeholder
void ReleaseLayerEmote(Layer*) {}            // placeholder
void ReleaseEmoteDriver() {}                 // placeholder
void FreeEmoteModule() {}                    // placeholder
void StopMovieGraph() {}                     // placeholder
void CloseMciMovie() {}                      // placeholder
void ReleaseFlashControl() {}                // placeholder
