// The printable task-state text: a running task's stacks, position and script name written as
// letters, kept by scripts in string variables (and so in save data) and restored by the task
// start command.
#pragma once

#include <cstddef>
#include <string>

#include "script/script_task.h"

// Writes the text of task into out; its length, or -1 for a null out or task.
int BuildTaskStateText(std::string* out, const ScriptTask* task);
// Restores text into task: bytes consumed, 0 after a reported error (the task is unchanged),
// -1 for a null text or task.
int ParseTaskStateText(const char* text, size_t length, ScriptTask* task);

