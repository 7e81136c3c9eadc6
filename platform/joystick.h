// Joysticks: the state of up to PLATFORM_MAX_JOYSTICKS game controllers. Axes are 0..65535 with
// the centre at 32767 (the platform folds its own range and a small dead zone into that);
// buttons are a 32-bit mask, bit b = button b + 1.
#pragma once

#include <cstdint>

constexpr int32_t PLATFORM_MAX_JOYSTICKS = 16;

struct PlatformJoystickState {
    uint32_t x = 32767;
    uint32_t y = 32767;
    uint32_t buttons = 0;
};

// Reads joystick index; false when none answers there (state then reads centred, no buttons).
bool PlatformReadJoystick(int32_t index, PlatformJoystickState* state);
