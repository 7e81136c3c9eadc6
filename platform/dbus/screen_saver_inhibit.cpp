// The screen-saver switch: the backend's own switch, and an inhibit held on the session bus's
// org.freedesktop.ScreenSaver service for as long as the game blocks the saver. The inhibit
// lives on a bus connection of its own, so that it also ends when the process does, however
// it ends.
#include "platform/screen_saver_inhibit.h"

#include <cstdint>
#include <mutex>

#include "platform/backend.h"
#include "platform/imports/sd_bus_import.h"

namespace {

constexpr uint64_t CALL_TIMEOUT_US = 2000000;  // a service that does not answer is given up

std::mutex saverLock;
sd_bus* saverBus = nullptr;
uint32_t cookie = 0;
bool held = false;
int blocked = -1;  // -1: never set

void ReleaseInhibit() {
    if (saverBus && held) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(saverBus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", cookie);
        sd_bus_error_free(&error);
    }
    if (saverBus) saverBus = sd_bus_flush_close_unref(saverBus);
    held = false;
    cookie = 0;
}

void TakeInhibit() {
    if (!SessionBusMayExist() || !LoadSdBusLibrary()) return;
    if (sd_bus_open_user(&saverBus) < 0) {
        saverBus = nullptr;
        return;
    }
    sd_bus_set_method_call_timeout(saverBus, CALL_TIMEOUT_US);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(saverBus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", "quaven",
                           "a game is running") >= 0 &&
        sd_bus_message_read(reply, "u", &cookie) >= 0)
        held = true;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!held) saverBus = sd_bus_flush_close_unref(saverBus);
}

}  // namespace

void PlatformBlockScreenSaver(bool block) {
    std::lock_guard<std::mutex> guard(saverLock);
    if (blocked == int(block)) return;
    blocked = int(block);
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->allowScreenSaver(!block);
    if (block) TakeInhibit();
    else ReleaseInhibit();
}

bool PlatformScreenSaverInhibitHeld() {
    std::lock_guard<std::mutex> guard(saverLock);
    return held;
}

// Inside platform/: forgets the switch when the backend stops (the next start sets it anew).
void PlatformResetScreenSaverBlock() {
    std::lock_guard<std::mutex> guard(saverLock);
    ReleaseInhibit();
    blocked = -1;
}
