// System probes. The Windows version table and the DirectX checks are kept whole so that the
// values scripts read mean what they always meant; on this system no Windows build runs and no
// DirectX library exists, which the tables answer with "current system" (255) and 0.0.
#include "core/system_probes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/byte_reader.h"
#include "base/error_report.h"
#include "base/engine_settings.h"
#include "platform/system_facts.h"
#include "platform/window.h"

SystemProbes g_systemProbes;

namespace {

struct VersionBuilds {
    uint8_t code;
    uint16_t builds[12];  // 0 ends the list
};

const VersionBuilds kVersionTable[] = {
    {1, {950}},
    {2, {1111}},
    {3, {1212}},
    {4, {1214}},
    {12, {1057}},
    {13, {1381}},
    {20, {1998}},
    {21, {2222}},
    {30, {3000}},
    {40, {2195}},
    {45, {2211, 2223, 2239, 2247, 2250, 2257}},
    {50, {2600}},
    {60, {3790}},
    {65, {5219, 5260, 5270, 5381, 5384, 5536, 5568, 5600, 5743}},
    {70, {6000, 6001, 6002}},
    {80, {6801, 7000, 7100, 7600}},
    {90, {8158, 8250, 8375, 9200}},
    {91, {9374, 9600}},
    {100, {10240, 10586, 14393, 15063, 16299, 17134, 17763, 18362, 18363, 19041, 19042, 19043}},
};

constexpr uint8_t VERSION_CODE_UNLISTED = 255;
// No Windows build number exists on this system.
constexpr uint32_t NO_WINDOWS_BUILD = 0;

// A program file larger than this is not searched for its version (system libraries are far
// smaller).
constexpr std::streamoff FILE_VERSION_MAX_BYTES = 256ll * 1024 * 1024;
constexpr uint32_t FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BDu;

uint64_t Version64(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | uint64_t(d);
}

struct DirectXCheck {
    const char* file;
    uint64_t minimum4;  // for a file of major version 4 (or any file when minimum5 is 0)
    uint64_t minimum5;  // for a file of major version 5; 0: minimum4 alone decides
    bool anyVersion;    // any readable version passes
    int32_t major, minor;
    char letter;
};

const DirectXCheck kDirectXChecks[] = {
    {"ddraw.dll", Version64(4, 2, 0, 95), 0, false, 1, 0, 0},
    {"ddraw.dll", Version64(4, 3, 0, 1096), 0, false, 2, 0, 0},
    {"ddraw.dll", Version64(4, 4, 0, 68), 0, false, 3, 0, 0},
    {"d3drg8x.dll", Version64(4, 4, 0, 70), 0, false, 3, 0, 'a'},
    {"ddraw.dll", Version64(4, 5, 0, 155), 0, false, 5, 0, 0},
    {"ddraw.dll", Version64(4, 6, 0, 318), 0, false, 6, 0, 0},
    {"ddraw.dll", Version64(4, 6, 0, 436), 0, false, 6, 1, 0},
    {"dplayx.dll", Version64(4, 6, 3, 518), 0, false, 6, 1, 'a'},
    {"ddraw.dll", Version64(4, 7, 0, 700), 0, false, 7, 0, 0},
    {"dinput.dll", Version64(4, 7, 0, 716), 0, false, 7, 0, 'a'},
    {"ddraw.dll", Version64(4, 8, 0, 400), Version64(5, 1, 2258, 400), false, 8, 0, 0},
    {"d3d8.dll", Version64(4, 8, 1, 881), Version64(5, 1, 2600, 881), false, 8, 1, 0},
    {"d3d8.dll", Version64(4, 8, 1, 901), Version64(5, 1, 2600, 901), false, 8, 1, 'a'},
    {"mpg2splt.ax", Version64(6, 3, 1, 885), 0, false, 8, 1, 'b'},
    {"dpnet.dll", Version64(4, 9, 0, 134), Version64(5, 2, 3677, 134), false, 8, 2, 0},
    {"d3d9.dll", 0, 0, true, 9, 0, 0},
};

bool CheckPasses(const DirectXCheck& check, const uint32_t version[2]) {
    if (check.anyVersion) return true;
    uint64_t v = (uint64_t(version[0]) << 32) | version[1];
    if (check.minimum5 == 0) return v >= check.minimum4;
    uint32_t fileMajor = version[0] >> 16;
    return (fileMajor == 4 && v >= check.minimum4) || (fileMajor == 5 && v >= check.minimum5);
}

}  // namespace

std::string DisplayModeText(const PlatformDisplayMode& m) {
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d, %d bits, %d Hz", m.width, m.height, m.bitsPerPixel, m.refreshRate);
    return text;
}

uint8_t WindowsVersionCodeOfBuild(uint32_t build) {
    uint16_t low = static_cast<uint16_t>(build & 0xFFFF);
    if (low == 0) return VERSION_CODE_UNLISTED;
    for (const VersionBuilds& row : kVersionTable)
        for (uint16_t b : row.builds) {
            if (b == 0) break;
            if (b == low) return row.code;
        }
    return VERSION_CODE_UNLISTED;
}

uint8_t GetWindowsVersionCode() { return WindowsVersionCodeOfBuild(NO_WINDOWS_BUILD); }

int32_t WorkerCountFor(int32_t processors, int32_t cap) { return std::min(cap, std::max(1, processors)); }

int32_t StoredRefreshRate(int32_t hz) { return hz < 60 ? -1 : hz; }

int ReadSystemCaps() {
    SystemProbes p;
    p.osVersionCode = GetWindowsVersionCode();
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

int32_t GetFileVersion(const char* path, uint32_t version[2]) {
    if (!path || !*path || !version) return FILE_VERSION_BAD_ARGUMENT;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FILE_VERSION_FAILED;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > FILE_VERSION_MAX_BYTES) return FILE_VERSION_FAILED;
    in.seekg(0);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return FILE_VERSION_OUT_OF_MEMORY;
    }
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return FILE_VERSION_FAILED;
    // The version resource carries a fixed record: signature, structure version 1.x, then the
    // file version's two halves. It is found by its signature, on a 4-byte boundary as the
    // resource format aligns it.
    ByteReader file(bytes.data(), bytes.size());
    for (size_t at = 0; at + 16 <= bytes.size(); at += 4) {
        file.Seek(at);
        if (file.U32() != FIXED_FILE_INFO_SIGNATURE) continue;
        if ((file.U32() >> 16) != 1) continue;
        version[0] = file.U32();
        version[1] = file.U32();
        return FILE_VERSION_OK;
    }
    return FILE_VERSION_FAILED;
}

int GetDirectXVersionIn(const std::string& systemFolder, int32_t* major, int32_t* minor, char* letter) {
    *major = 0;
    *minor = 0;
    *letter = 0;
    if (systemFolder.empty()) return 0;
    std::string folder = systemFolder;
    if (folder.back() != '/') folder += '/';
    for (const DirectXCheck& check : kDirectXChecks) {
        uint32_t version[2];
        if (GetFileVersion((folder + check.file).c_str(), version) != FILE_VERSION_OK) continue;
        if (!CheckPasses(check, version)) continue;
        *major = check.major;
        *minor = check.minor;
        *letter = check.letter;
    }
    return 0;
}

int GetDirectXVersion(int32_t* major, int32_t* minor, char* letter) {
    return GetDirectXVersionIn(PlatformSystemLibraryFolder(), major, minor, letter);
}

int32_t PackDirectXVersion(int32_t major, int32_t minor, char letter) {
    int32_t letterNumber = letter >= 'a' && letter <= 'z' ? letter - 'a' + 1 : 0;
    uint32_t packed = ((uint32_t(major & 0xFF) * 256 + uint32_t(minor & 0xFF)) * 256) + uint32_t(letterNumber);
    return static_cast<int32_t>(packed >> 16);
}
