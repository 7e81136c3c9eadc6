// The layer command: the one script command that creates layers and changes their attributes
// (image, mask, share, position, size, order, pending visibility and opacity, blend mode, rule
// transition, the values the GPU drawing and E-mote players keep). It also registers the
// layer command family (layer, layer query, layer delete) with the interpreter at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/assign_ops.h"
#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

struct ObjectNode;
struct Layer;

// Size of the working path buffers of the layer commands (a text and a number joined).
constexpr size_t LAYER_PATH_WORK_SIZE = 1024;

// Joins the path text of argument textId and, when argument numberId is present, "." and its
// number into work (LAYER_PATH_WORK_SIZE bytes), then makes it absolute against the layer
// tree's current path into out (OBJECT_PATH_SIZE bytes). 1 group path, 0 leaf, -1 after a
// report. *numberGiven tells whether the number was present.
int BuildLayerPath(const CommandCall& call, char* work, char* out, int textId, int numberId, bool* numberGiven);

// The layer command (slot 1). 0 to go on, -1 after an error (reported, or a quit request set).
int32_t CmdLayer(CommandCall& call);

// Binds the layer, layer delete and layer query handlers; start-up calls it with the other
// one-time tables, before the compiled scripts load.
void RegisterLayerCommands();
