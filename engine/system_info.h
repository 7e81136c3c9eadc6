// The system summary start-up writes to the trace when drawing goes to the GPU: what the system
// probes found, with the processor features and the image workers the engine chose from them.
#pragma once

#include <string>
#include <vector>

// One line each: version code, processor name and features, processor and worker counts,
// DirectX version, memory, screen mode, administrator rights, display devices with their modes,
// and sound devices.
std::vector<std::string> GatherSystemInfoLines();
// Passes the summary to the discarding trace. No file is written or deleted.
void WriteSystemInfoLog();
