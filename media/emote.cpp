// E-mote players. The driver plug-in is not built yet: it never loads, so no layer carries a
// player, nothing animates and release has nothing to free.
#include "media/emote.h"

uint8_t g_emoteLoaded = 0;
Layer* g_emoteLayers[EMOTE_SLOT_COUNT] = {};
float g_emotePendingElapsed[EMOTE_SLOT_COUNT] = {};

int IsEmoteDriverLoaded() { return g_emoteLoaded ? 1 : 0; }
int LoadEmoteModel(FileLocation*, const char*, void*) { return 0; }
int LoadEmotePlugin() { return 0; }
void AdvanceEmotePlayer(Layer*, float) {}
int IsEmotePlayerAnimating(Layer*) { return 0; }
int IsEmoteTimelinePlaying(Layer*, const char*) { return 0; }
void FreeLayerEmoteBuffers(Layer*) {}
void ReleaseLayerEmote(Layer*) {}
void ReleaseEmoteDriver() {}
void FreeEmoteModule() {}
