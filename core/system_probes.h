// System probes: the Windows version code, the processors, the desktop's size, depth and refresh
// rate and the installed DirectX version. Start-up reads them once into one record; scripts read
// several through the system variables, and a full-screen switch updates the desktop's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SystemProbes {
    uint8_t osVersionCode = 0;       // 255: unlisted build or no Windows at all (every Linux system)
    uint8_t processorCount = 0;      // logical processors, at most 255
    int32_t desktopWidth = 0, desktopHeight = 0, desktopBpp = 0;
    int32_t desktopRefreshRate = 0;  // Hz; -1 below 60 or unknown
};
extern SystemProbes g_systemProbes;

// The code for a Windows build number (low 16 bits); 255 for a build the table does not list.
uint8_t WindowsVersionCodeOfBuild(uint32_t build);
// The running system's code: 255 here, where no Windows build runs (counts as a current system).
uint8_t GetWindowsVersionCode();
// True for codes that count as Vista or later (65 and above, 255 included).
inline bool IsVistaOrLater(uint8_t code) { return code >= 65; }

// Fills g_systemProbes anew: 0.
int ReadSystemCaps();
// The image workers for a processor count and the user's cap: min(cap, max(1, processors)).
int32_t WorkerCountFor(int32_t processors, int32_t cap);
// The stored refresh rate: below 60 Hz (or unknown) -1.
int32_t StoredRefreshRate(int32_t hz);

// Results of GetFileVersion.
constexpr int32_t FILE_VERSION_OK = 0;
constexpr int32_t FILE_VERSION_BAD_ARGUMENT = int32_t(0x80070057u);
constexpr int32_t FILE_VERSION_FAILED = int32_t(0x80004005u);
constexpr int32_t FILE_VERSION_OUT_OF_MEMORY = int32_t(0x8007000Eu);
// The fixed file version of a Windows program file: most and least significant 32-bit halves
// (a.b and c.d of a.b.c.d) into version[0] and version[1].
int32_t GetFileVersion(const char* path, uint32_t version[2]);

// The installed DirectX version found in a folder of system libraries: major, minor and a
// letter ('a', 'b' or 0); 0.0 when no check passes. Always 0.
int GetDirectXVersionIn(const std::string& systemFolder, int32_t* major, int32_t* minor, char* letter);
// The same in the system's own library folder (none here: 0.0).
int GetDirectXVersion(int32_t* major, int32_t* minor, char* letter);
// What start-up keeps of a version: ((major x 256 + minor) x 256 + letter number) >> 16, the
// letter number being 1..26 for 'a'..'z' and 0 otherwise.
int32_t PackDirectXVersion(int32_t major, int32_t minor, char letter);

// A display mode as the summary writes it: "1920 x 1080, 32 bits, 60 Hz".
std::string DisplayModeText(const struct PlatformDisplayMode& mode);
