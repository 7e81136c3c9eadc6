// Calls from the core into subsystems that are being built right now, under the names those
// subsystems use. Each has a temporary definition in engine/pending_subsystems.cpp; as the real
// subsystem lands its definition (and its declaration here) is deleted and the subsystem's own
// header takes over.
#pragma once

#include <cstdint>

struct ObjectNode;
struct Layer;

#include "files/appended_pack.h"
#include "files/pack_index.h"
#include "core/screen_saver.h"

// Developer mode: the hand-over of the compiled files from the script compiler.
int ExchangeWithScriptCompiler();   // 0 compiled, 1 stop, -1 shared memory failed

#include "core/window_fit.h"
#include "image/blend_modes.h"
#include "image/compositor.h"
#include "image/image_workers.h"
#include "image/layer.h"
#include "image/pixel_ops.h"
#include "render/present.h"
#include "base/object_tree.h"
#include "text/font_slots.h"
#include "text/message_output.h"

// Interpreter.
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/project_files.h"
#include "script/script_task.h"

#include "core/full_screen.h"

#include "render/gpu_layers.h"


// Save data.
#include "save/save_format.h"  // FreeSaveRecordBuffers

// Platform commands: cursor, menus, tray icon.
#include "commands/platform_commands.h"
#include "core/menu_bar.h"

// Movies, Flash and E-mote.
extern uint8_t g_mciMovieOpen;
extern uint8_t g_moviePlaying;
extern uint8_t g_emoteLoaded;
constexpr int EMOTE_SLOT_COUNT = 128;
extern Layer* g_emoteLayers[EMOTE_SLOT_COUNT];
extern float g_emotePendingElapsed[EMOTE_SLOT_COUNT];
int LoadEmotePlugin();
void AdvanceEmotePlayer(Layer* layer, float elapsedMs);
int IsEmotePlayerAnimating(Layer* layer);
int IsEmoteTimelinePlaying(Layer* layer, const char* timeline);
void FreeLayerEmoteBuffers(Layer* layer);
void ReleaseLayerEmote(Layer* layer);
void ReleaseEmoteDriver();
void FreeEmoteModule();
void StopMovieGraph();
void CloseMciMovie();
void ReleaseFlashControl();
