// Physical memory of the machine, as the system variables report it.
#pragma once

#include <cstdint>

struct PlatformMemoryStatus {
    uint64_t totalBytes = 0;      // physical memory installed
    uint64_t availableBytes = 0;  // physical memory free for use now
    uint32_t loadPercent = 0;     // share of physical memory in use, 0 to 100
};

// The current figures; all 0 when the system does not tell.
PlatformMemoryStatus PlatformQueryMemory();
