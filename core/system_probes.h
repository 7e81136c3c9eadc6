// System probes: the Windows version code, the processors, the desktop's size, depth and refresh
// rate. Start-up reads them once into one record; scripts read
// several through the system variables, and a full-screen switch updates the desktop's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SystemProbes {
    uint8_t osVersionCode = 0;       // WINDOWS_VERSION_CODE once read
    uint8_t processorCount = 0;      // logical processors, at most 255
    int32_t desktopWidth = 0, desktopHeight = 0, desktopBpp = 0;
    int32_t desktopRefreshRate = 0;  // Hz; -1 below 60 or unknown
};
extern SystemProbes g_systemProbes;

// Scripts read the Windows version code and the installed DirectX version of the system the
// game runs on. No Windows build runs here and no DirectX library exists, so a lookup of the
// table of Windows builds or of the DirectX libraries' file versions could only ever answer
// "newer than every listed build" and "none": those answers stand here as constants.
constexpr uint8_t WINDOWS_VERSION_CODE = 255;
constexpr int32_t DIRECTX_VERSION = 0;  // as packed for scripts: major version 0
// True for codes that count as Vista or later (65 and above, 255 included).
inline bool IsVistaOrLater(uint8_t code) { return code >= 65; }

// Fills g_systemProbes anew: 0.
int ReadSystemCaps();
// The image workers for a processor count and the user's cap: min(cap, max(1, processors)).
int32_t WorkerCountFor(int32_t processors, int32_t cap);
// The stored refresh rate: below 60 Hz (or unknown) -1.
int32_t StoredRefreshRate(int32_t hz);

// A display mode as the summary writes it: "1920 x 1080, 32 bits, 60 Hz".
std::string DisplayModeText(const struct PlatformDisplayMode& mode);
