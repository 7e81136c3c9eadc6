// System probes: what start-up reads of the machine for scripts and the image workers.
#include "core/system_probes.h"

#include <algorithm>
#include <cstdio>

#include "base/error_report.h"
#include "base/engine_settings.h"
#include "platform/system_facts.h"
#include "platform/window.h"

SystemProbes g_systemProbes;

std::string DisplayModeText(const PlatformDisplayMode& m) {
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d, %d bits, %d Hz", m.width, m.height, m.bitsPerPixel, m.refreshRate);
    return text;
}

int32_t WorkerCountFor(int32_t processors, int32_t cap) { return std::min(cap, std::max(1, processors)); }

int32_t StoredRefreshRate(int32_t hz) { return hz < 60 ? -1 : hz; }

int ReadSystemCaps() {
    SystemProbes p;
    p.osVersionCode = WINDOWS_VERSION_CODE;
    // The count is kept in a byte: a machine with more than 255 processors reads as 255, not
    // as the count's low byte (which could be 0 and size the worker pool wrongly).
    p.processorCount = static_cast<uint8_t>(std::min<uint32_t>(PlatformProcessorCount(), 255));
    PlatformDisplayInfo d = PlatformGetDisplayInfo();
    p.desktopWidth = d.width;
    p.desktopHeight = d.height;
    p.desktopBpp = d.bitsPerPixel;
    p.desktopRefreshRate = StoredRefreshRate(d.refreshRate);
    g_systemProbes = p;
    return 0;
}
