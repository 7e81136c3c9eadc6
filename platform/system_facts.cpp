// Machine facts from the kernel (sysconf, /proc, uname) and display devices from the running
// backend.
#include "platform/system_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "platform/backend.h"
#include "platform/window.h"

uint32_t PlatformProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which the cast alone would turn into a huge count.
    return n < 1 ? 1u : static_cast<uint32_t>(n);
}

// Rescans the file once per key, so an earlier key wins wherever its line stands. The text after
// the colon is returned without its leading blanks.
std::string PlatformProcessorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // x86 names the model; other processors name it under another key.
    for (const char* key : {"model name", "Model", "cpu model", "Processor"}) {
        // The previous pass ran to the end of the file and left the stream failed; without
        // clearing it, the seek and every later read would fail.
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            if (line.compare(0, std::char_traits<char>::length(key), key) != 0) continue;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t start = line.find_first_not_of(" \t", colon + 1);
            // A matching line with a blank value ends the search with an empty name; the remaining
            // keys are not tried.
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

std::string PlatformSystemName() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// The effective user id counts, so a set-uid root program answers true even when an ordinary user
// started it.
bool PlatformUserIsAdministrator() { return geteuid() == 0; }

namespace {

// Enough for every mode a display lists.
constexpr int32_t DISPLAY_MODE_CAPACITY = 1024;

}  // namespace

std::vector<PlatformDisplayDevice> PlatformListDisplayDevices() {
    std::vector<PlatformDisplayDevice> devices;
    const PlatformBackendOps* ops = PlatformRunningBackend();
    // Without a running backend the count is 0, so ops is never dereferenced in the loop.
    const int32_t count = ops ? ops->displayCount() : 0;
    std::vector<PlatformDisplayMode> modes(DISPLAY_MODE_CAPACITY);
    for (int32_t i = 0; i < count; ++i) {
        PlatformDisplayDevice device;
        ops->describeDisplay(i, &device.name, &device.current);
        int32_t n = PlatformListDisplayModes(i, modes.data(), DISPLAY_MODE_CAPACITY);
        // The buffer is shared by all displays, so only the first n entries, those just written,
        // are copied.
        device.modes.assign(modes.begin(), modes.begin() + n);
        devices.push_back(device);
    }
    return devices;
}

std::vector<PlatformSoundDevice> PlatformListSoundDevices() {
    // ALSA lists every PCM device as "card-device: id : name : playback n : capture n".
    std::vector<PlatformSoundDevice> devices;
    std::ifstream in("/proc/asound/pcm");
    std::string line;
    while (std::getline(in, line)) {
        PlatformSoundDevice device;
        size_t first = line.find(" : ");
        // The search resumes past the three-character separator. In "00-00: A : B : playback 1",
        // the colon after "00-00" has no space before it, so the separators found enclose "B", the
        // name.
        size_t second = first == std::string::npos ? std::string::npos : line.find(" : ", first + 3);
        if (second == std::string::npos) continue;
        device.name = line.substr(first + 3, second - first - 3);
        device.playback = line.find("playback") != std::string::npos;
        device.capture = line.find("capture") != std::string::npos;
        devices.push_back(device);
    }
    return devices;
}
