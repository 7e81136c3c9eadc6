// Packs appended to the executable: the executable's size value, patched by the packer to the
// size the executable had before the append, and the "QVER" trailer found there.
#pragma once

#include <cstdint>

// The value the packer patches. Linux executables carry no resources, so it lives in a
// read-only data block after this 12-byte tag, which occurs nowhere else in the executable.
// The executable as built holds 4.
inline constexpr char QV_RES_TAG[13] = "QV_RES\x01size:";
constexpr uint32_t QV_RES_AS_BUILT = 4;
constexpr uint32_t APPENDED_TRAILER_SIZE = 16;

extern int64_t g_appendedDataOffset;  // V: where the appended data begin in the executable
extern int64_t g_exeFileSize;         // size of the executable file
extern int64_t g_appendedPackOffset;  // the trailer's pack offset, counted from V (0 without a marker)
extern uint32_t g_appendedPreviewSize;  // size of the preview picture at V + 16 (screen savers)
extern uint8_t g_screenSaverBuild;

// 1 when a pack is appended (g_packsAppended and g_projectInPack set), 0 when none, -1 when the
// size value is 0 (after the message "FS"; start-up stops). Reads the running executable's
// own value.
int DetectAppendedPacks();
// The same with a given size value: the detection proper, on the file g_exePath.
int DetectAppendedPacksWithValue(uint32_t value);
// The running executable's size value.
uint32_t ReadAppendedSizeResource();
// Reads the trailer at g_appendedDataOffset of g_exePath into the globals; returns the file's
// size (0 when it cannot be opened).
int64_t ReadAppendedTrailer();
// 1 when the 4 bytes at g_appendedDataOffset of the executable are "QVER", else 0.
int HasAppendedMarker();
