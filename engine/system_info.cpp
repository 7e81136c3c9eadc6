// The system summary (see engine/system_info.h). It gathers from the probes, the pixel routines'
// processor features and the image workers, so it lives in the shell above all three.
#include "engine/system_info.h"

#include <cstdio>

#include "base/error_report.h"
#include "core/system_probes.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/image_workers.h"
#include "platform/memory_status.h"
#include "platform/system_facts.h"
#include "platform/window.h"

std::vector<std::string> GatherSystemInfoLines() {
    std::vector<std::string> lines;
    char text[512];
    auto add = [&lines, &text](const char* format, auto... args) {
        std::snprintf(text, sizeof text, format, args...);
        lines.push_back(text);
    };
    add("system: %s (version code %d)", PlatformSystemName().c_str(), g_systemProbes.osVersionCode);
    add("processor: %s", PlatformProcessorName().c_str());
    const CpuFeatures& f = g_cpuFeatures;
    add("features: mmx %d, 3dnow %d, 3dnow ext %d, sse %d, sse2 %d, sse3 %d, ssse3 %d, sse4.1 %d, sse4.2 %d, "
        "sse4a %d, xop %d",
        f.mmx, f.amd3dNow, f.amd3dNowExt, f.sse, f.sse2, f.sse3, f.ssse3, f.sse41, f.sse42, f.sse4a, f.xop);
    add("processors: %d, image workers: %d", g_systemProbes.processorCount, g_imageWorkers.workerCount);
    add("DirectX: %d.0", DIRECTX_VERSION);
    PlatformMemoryStatus m = PlatformQueryMemory();
    add("memory: %llu bytes, %llu available, load %u%%", static_cast<unsigned long long>(m.totalBytes),
        static_cast<unsigned long long>(m.availableBytes), m.loadPercent);
    add("screen: %d x %d, %d bits, refresh %d", g_systemProbes.desktopWidth, g_systemProbes.desktopHeight, g_systemProbes.desktopBpp, g_systemProbes.desktopRefreshRate);
    add("administrator: %d", PlatformUserIsAdministrator() ? 1 : 0);
    for (const PlatformDisplayDevice& d : PlatformListDisplayDevices()) {
        add("display: %s, now %s", d.name.c_str(), DisplayModeText(d.current).c_str());
        for (const PlatformDisplayMode& mode : d.modes) add("  mode %s", DisplayModeText(mode).c_str());
    }
    for (const PlatformSoundDevice& s : PlatformListSoundDevices())
        add("sound: %s%s%s", s.name.c_str(), s.playback ? ", output" : "", s.capture ? ", input" : "");
    return lines;
}

void WriteSystemInfoLog() {
    // The summary only ever went to the discarding trace. Unlike before, no "info.txt" of the
    // user's working folder is deleted on the way.
    for (const std::string& line : GatherSystemInfoLines()) DebugTrace("SystemInfo", "%s", line.c_str());
}
