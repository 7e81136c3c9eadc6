// What the machine is: processors, the system's name, the user's rights, display devices with
// their modes, and sound devices. Read at start-up for the image-worker pool, the system
// variables and the system summary; nothing here changes the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

// Logical processors online now (at least 1).
uint32_t PlatformProcessorCount();
// The processor's model name as the system reports it; empty when it does not.
std::string PlatformProcessorName();
// The operating system's name, release and machine type, in one line.
std::string PlatformSystemName();
// True when the program runs with the system administrator's rights.
bool PlatformUserIsAdministrator();

struct PlatformDisplayDevice {
    std::string name;                       // UTF-8
    PlatformDisplayMode current{};          // the mode it shows now
    std::vector<PlatformDisplayMode> modes; // every mode it offers (PlatformListDisplayModes)
};
// The display devices of the running backend (headless: its one fake display).
std::vector<PlatformDisplayDevice> PlatformListDisplayDevices();

struct PlatformSoundDevice {
    std::string name;  // UTF-8
    bool playback = false, capture = false;
};
// The sound devices the system knows (empty when it tells none).
std::vector<PlatformSoundDevice> PlatformListSoundDevices();
