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

std::mutex g_saverLock;
sd_bus* g_saverBus = nullptr;
uint32_t g_cookie = 0;
bool g_held = false;
int g_blocked = -1;  // -1: never set

void ReleaseInhibit() {
    if (g_saverBus && g_held) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(g_saverBus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", g_cookie);
        sd_bus_error_free(&error);
    }
    if (g_saverBus) g_saverBus = sd_bus_flush_close_unref(g_saverBus);
    g_held = false;
    g_cookie = 0;
}

void TakeInhibit() {
    if (!SessionBusMayExist() || !LoadSdBusLibrary()) return;
    if (sd_bus_open_user(&g_saverBus) < 0) {
        g_saverBus = nullptr;
        return;
    }
    sd_bus_set_method_call_timeout(g_saverBus, CALL_TIMEOUT_US);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(g_saverBus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", "quaven",
                           "a game is running") >= 0 &&
        sd_bus_message_read(reply, "u", &g_cookie) >= 0)
        g_held = true;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!g_held) g_saverBus = sd_bus_flush_close_unref(g_saverBus);
}

}  // namespace

void PlatformBlockScreenSaver(bool block) {
    std::lock_guard<std::mutex> guard(g_saverLock);
    if (g_blocked == int(block)) return;
    g_blocked = int(block);
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->allowScreenSaver(!block);
    if (block) TakeInhibit();
    else ReleaseInhibit();
}

bool PlatformScreenSaverInhibitHeld() {
    std::lock_guard<std::mutex> guard(g_saverLock);
    return g_held;
}

// Inside platform/: forgets the switch when the backend stops (the next start sets it anew).
void PlatformResetScreenSaverBlock() {
    std::lock_guard<std::mutex> guard(g_saverLock);
    ReleaseInhibit();
    g_blocked = -1;
}
