// Save files on disk: the save name as scripts give it, the save folder, writing the pending
// records into a save file and reading one entry back. A save never destroys the previous
// file: the new contents go to a temporary file in the same folder, which is flushed to disk
// and then renamed over the old one, so a crash or a full disk leaves the old file whole, and a
// damaged old file is kept beside the new one under a name of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/error_codes.h"
#include "platform/file_ops.h"
#include "save/save_format.h"

// Turns a script's save name (Shift-JIS) into the file name: lower-cased, '/' read as '\\'
// (double-byte characters stepped over, so a trail byte 0x5C is no separator), ".sd" appended
// unless present in any case (so an empty name is ".sd"). 0, or 102150 for a separator, 102160
// for more than 32 bytes.
int32_t MakeSaveFileName(const char* scriptName, std::string* sjisFileName);

// The save folder as a native path ending in '/': UserSettingsView().saveFolder, below GamePathsView().projectFolder when it
// is relative.
std::string SaveFolderPath();

// A save file as SAVE and LOAD find it. The save folder of the game folder lies below the
// project folder; a save folder in the user's folders lies below that user folder as the engine
// spells it (or is the save folder itself where it stands spelled so). Every folder below and
// the file are matched whatever their case, a missing one is made as the engine spells it, and
// a link that leads out of that root is refused. The file's folder is held open, and path
// names the file through it, so what is read and written is in that very folder.
struct SaveFileTarget {
    RootedWriteTarget folder;  // the file's folder, and the path through it
    std::string nativePath;    // where the file is, for reports
    int err = 0;               // the errno of a 102140
};

// Finds the save file named sjisFileName (as MakeSaveFileName gives it). For writing, missing
// folders are made. SAVE_OK; ERR_SAVE_OUTSIDE; 102100 (reading) when a folder is missing;
// 102140 with err (writing) when a folder cannot be made.
int32_t FindSaveFile(const std::string& sjisFileName, bool forWriting, SaveFileTarget* out);

// What a damaged save file is called once it is set aside: its own name followed by this (and
// by ".2", ".3" ... when that name is taken).
constexpr char SAVE_DAMAGED_SUFFIX[] = ".damaged";

// The outcome of writing a save file.
struct SaveWriteResult {
    int32_t code = SAVE_OK;    // SAVE_OK, 102140 (err set), SAVE_OUT_OF_MEMORY
    int err = 0;               // errno of a 102140
    // On success: the damage found in the old file (108030, 108040, SAVE_BAD_DATA_NUMBER, 901200
    // or 108070, as FindSaveFileDamage says), or SAVE_OK when it was sound. A damaged old file
    // was set aside as keptAs.
    int32_t damage = SAVE_OK;
    int32_t dataNumber = 0;    // the data number at fault (damage SAVE_BAD_DATA_NUMBER, 901200, 108070)
    std::string keptAs;
};

// Writes the pending records (index n - 1 for data number n; empty means none) into the save
// file at path: a new file, the old file with the records appended, or (when one of them is
// already in the file) the old file rewritten with those entries replaced in place and the rest
// appended. The old file is only replaced once the new one is complete on disk. An old file
// that is damaged (no magic, another version, cut inside its table, an entry with a bad data
// number or running past the end, a record that does not decode or carries more than a load
// takes, a table offset that leads to another entry) is not refused: it is kept under a second name (SAVE_DAMAGED_SUFFIX),
// and a new file takes its place with the old records that are still whole and the pending ones;
// the result says so in damage and keptAs. Something other than a regular file at path (a
// folder, a FIFO, a device) is never opened for long: 102140. The pending records are not
// touched; the caller releases them after success. The folders above path must exist, and a
// file at path that is a link leading out of its folder is refused (ERR_SAVE_OUTSIDE).
SaveWriteResult WriteSaveFile(const std::string& path, std::span<const std::vector<uint8_t>> pending);

// Reads the entry of dataNumber from the save file at path. SAVE_OK, 102100 when the file
// cannot be opened or is not a regular file, ERR_SAVE_OUTSIDE when it is a link leading out of
// its folder, or the codes of ReadSaveEntry.
int32_t ReadSaveEntryFromFile(const std::string& path, int dataNumber, SaveEntry* entry);

// Every write of a save file goes through this; tests replace it to make writes fail.
using SaveWriteFn = ssize_t (*)(int fd, const void* data, size_t size);
extern SaveWriteFn g_saveFileWrite;
