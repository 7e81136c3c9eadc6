// What tests of the GLES device may read of it and cause that no program can: the engine
// includes none of it.
#pragma once

#include <cstdint>

// The size of the back buffer the device was opened with (0 without a device).
int32_t GpuBackBufferWidth();
int32_t GpuBackBufferHeight();

// Loses the context as a driver reset would, so that the recovery path runs.
void GpuSimulateDeviceLoss();
