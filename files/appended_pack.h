// Packs appended to the executable: the executable's size value, patched by the packer to the
// size the executable had before the append, and the "QVER" trailer found there.
#pragma once

#include <cstdint>
#include <string>

// The value the packer patches. Linux executables carry no resources, so it lives in a
// read-only data block after this 12-byte tag, which occurs nowhere else in the executable.
// The executable as built holds 4.
inline constexpr char QV_RES_TAG[13] = "QV_RES\x01size:";
constexpr uint32_t QV_RES_AS_BUILT = 4;
constexpr uint32_t APPENDED_TRAILER_SIZE = 16;

// What the probe of the executable found. One record, put back by ResetAppendedPack; the
// probe fills it anew.
struct AppendedPack {
    std::string exePath;          // the executable probed; every stream of an appended pack reads it
    int64_t dataOffset = 0;       // V: where the appended data begin in the executable
    int64_t exeFileSize = 0;      // size of the executable file
    int64_t packOffset = 0;       // the trailer's pack offset, counted from V (0 without a marker)
    uint32_t previewSize = 0;     // size of the preview picture at V + 16 (screen savers)
    uint8_t screenSaverBuild = 0; // the trailer names a preview picture
    uint8_t packsAppended = 0;    // a pack is appended: the game is read from it, not from the folder's packs
};

extern AppendedPack g_appendedPack;
// What the probe of the executable found, for the folders that read it.
inline const AppendedPack& AppendedPackView() { return g_appendedPack; }

void ResetAppendedPack();

// 1 when a pack is appended to the executable at exePath (packsAppended set), 0 when none, -1
// when the size value is 0 (after the message "FS"; start-up stops). Reads the running
// executable's own size value.
int DetectAppendedPacks(const char* exePath);
// The same with a given size value: the detection proper, on the file exePath.
int DetectAppendedPacksWithValue(const char* exePath, uint32_t value);
// The running executable's size value.
uint32_t ReadAppendedSizeResource();
// Reads the trailer at g_appendedPack.dataOffset of g_appendedPack.exePath into the record;
// returns the file's size (0 when it cannot be opened).
int64_t ReadAppendedTrailer();
// 1 when the 4 bytes at g_appendedPack.dataOffset of the executable are "QVER", else 0.
int HasAppendedMarker();
