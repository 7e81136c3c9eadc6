// The engine state that system variables read from subsystems other than the core and the
// interpreter, each behind one accessor, so that a subsystem's arrival or change touches only
// this file.
#pragma once

#include <cstdint>
#include <string>

// Variable 106: layers are drawn by the graphics processor (on while the E-mote driver is
// loaded).
int64_t GpuLayerModeForScripts();
// Variable 4: 1 when sound output is available.
int64_t SoundAvailableForScripts();
// Variables 5, 6, 7: physical memory in bytes, memory load in percent, available bytes.
int64_t TotalMemoryForScripts();
int64_t MemoryLoadForScripts();
int64_t AvailableMemoryForScripts();
// Variables 115 and 116: the message output's text and op-code buffers, read and overwritten.
std::string MessageTextForScripts();
std::string MessageOpsForScripts();
void StoreMessageTextForScripts(const std::string& text);
void StoreMessageOpsForScripts(const std::string& ops);
// Variables 1 (elements 1 to 4) and 104: milliseconds on script timer k (0 to 3): now minus
// its start while it runs, its stop time minus its start while stopped (unsigned 32-bit).
uint32_t ScriptTimerMs(int k);
