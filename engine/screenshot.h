// The pictures a run is asked to leave behind (QUAVEN_SCREENSHOT), written as PNG
// (image/decoders/image_write.h).
#pragma once

#include <cstdint>

// Writes the main window's current picture to QUAVEN_SCREENSHOT (when set). Returns true when
// a file was written; a picture that cannot be written is reported (fatal, so the run ends
// with status 1) and leaves no file behind.
bool WriteExitScreenshot();
// The same for a given BGRA picture (width x height, rows of width x 4 bytes); null: nothing.
bool WriteRequestedScreenshot(const uint8_t* picture, int32_t width, int32_t height);
