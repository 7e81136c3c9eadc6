// Choosing the platform backend. The engine talks to the operating system only through the
// headers of platform/ (one per service); a backend fills them. Two exist: SDL2 (real windows,
// input and joysticks) and headless (no window: pictures kept in memory, message boxes answered
// by a policy, events injected by tests). The backend is chosen once, before any other service
// is used, and stays for the whole run.
#pragma once

#include <cstdint>

enum PlatformBackendKind : uint8_t {
    PLATFORM_BACKEND_NONE = 0,
    PLATFORM_BACKEND_HEADLESS = 1,
    PLATFORM_BACKEND_SDL = 2,
};

// Starts the backend chosen by QUAVEN_PLATFORM: "headless", "sdl" (forced; falls back to
// headless with a note on stderr when SDL video cannot start), or unset: SDL2 when DISPLAY or
// WAYLAND_DISPLAY is set and SDL video starts, else headless. Returns the backend now running.
// A second call returns the running backend unchanged.
PlatformBackendKind PlatformStart();

// Starts a given backend (tests use this to run headless whatever the environment).
PlatformBackendKind PlatformStartBackend(PlatformBackendKind kind);

// Closes every window and stops the backend; the next PlatformStart chooses again.
void PlatformStop();

// The running backend (NONE before PlatformStart).
PlatformBackendKind PlatformBackend();
