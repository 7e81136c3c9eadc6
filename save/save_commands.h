// The save-data script commands: SAVE keeps a variable, a group of variables or a layer image
// as a compressed record per data number and writes the pending records into a save file;
// LOAD reads one data number back into a variable or a layer; a third command drops the
// pending records. This unit maps script variables and layers onto the plain records of
// save/save_format.h and the files of save/save_file.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image_buffer.h"
#include "save/save_format.h"
#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

struct ObjectNode;

// Command handlers: 0, or -1 after a report (LOAD of a group record also ends the task's turn
// with -1 and no report).
int32_t CmdSave(CommandCall& call);
int32_t CmdFreeSaveBuffers(CommandCall& call);
int32_t CmdLoad(CommandCall& call);

// Binds the three handlers to their command codes; start-up calls it before the compiled
// scripts load.
void RegisterSaveCommands();

// What a record of variable number is built from (an unknown number reads as a variable
// without a type).
SaveVariableSource SaveSourceOfVariable(int32_t number);
// The shape a record is restored into (an unknown number: no type).
SaveVariableTarget SaveTargetOfVariable(int32_t number);

// Checks a decompressed variable body against variable number and, when it fits, restores it
// (whole from element 0, else at element). 0, or -1 after the report or box that says why;
// nothing is changed then. fileName (the script's save name) and dataNumber label the report
// of a damaged record.
int32_t RestoreVariable(int32_t number, bool whole, std::span<const uint8_t> body, int32_t element,
                        const std::string& fileName, int64_t dataNumber);

// Replaces the leaf layer node by a new node of the same name under the same group (order key
// 1, a new layer's defaults) that takes image's pixels. The old node is freed only once the
// new one exists. 0, or -1 after a report with the tree unchanged.
int32_t RestoreLayerImage(ObjectNode* node, const char* path, ImageBuffer&& image);
