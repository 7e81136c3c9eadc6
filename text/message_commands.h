// The message and font commands, and the start-up binding of the message output to the rest of
// the engine: the scheduler's per-task update, the layers it draws into, the keys it reads and
// the layer deletion it must hear about.
#pragma once

#include <cstdint>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h
struct ObjectNode;
struct ScriptTask;
struct GlyphTarget;

// The longest character delay a message can have, in milliseconds: longer delays are cut to
// it, so that every message finishes.
constexpr int32_t MESSAGE_DELAY_MAX = 32767;

int32_t CmdMessageEnd(CommandCall& call);
int32_t CmdMessageSettings(CommandCall& call);
int32_t CmdMessageQuery(CommandCall& call);
int32_t CmdMessageAppendText(CommandCall& call);
int32_t CmdMessagePrintValue(CommandCall& call);
int32_t CmdFontSettings(CommandCall& call);
int32_t CmdFontQuery(CommandCall& call);

// Binds the seven commands. Start-up calls it once before the scripts are loaded; calling it
// again does no harm.
void RegisterMessageCommands();
// The message output's view of a layer, for its access record: the pixels of the layer at
// node (false when it has none; the layer then carries alpha, as text is written into it),
// and the dirty marking of the whole layer.
bool MessageLayerPixels(ObjectNode* node, GlyphTarget* out);
void MarkMessageLayerDirty(ObjectNode* node);
// Advances the message output of task (its typing) for the scheduler.
void AdvanceTaskMessage(ScriptTask* task);
// A freed layer node that held the message target flag: the output forgets it when it was the
// target.
void ForgetFreedMessageTarget(ObjectNode* node);
