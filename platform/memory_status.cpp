// Physical memory figures from the kernel's system information.
#include "platform/memory_status.h"

#include <sys/sysinfo.h>

PlatformMemoryStatus PlatformQueryMemory() {
    PlatformMemoryStatus s;
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return s;
    // The counts are in units of mem_unit bytes; a zero unit is read as 1.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    s.totalBytes = uint64_t(info.totalram) * unit;
    s.availableBytes = (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit;
    // Without this cap the unsigned subtraction below could wrap.
    if (s.availableBytes > s.totalBytes) s.availableBytes = s.totalBytes;
    // Avoids dividing by zero; 8000 bytes in total with 2000 available give 75.
    if (s.totalBytes > 0)
        s.loadPercent = uint32_t((s.totalBytes - s.availableBytes) * 100 / s.totalBytes);
    return s;
}
