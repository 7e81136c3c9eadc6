// The file commands: the CSV text reader, the file operation command (saving a layer's image,
// folders, copies, deleting save files, opening files with their programs, preloading the
// memory file tables) and the file query. Files on disk are reached only below the game folder
// and the folders the engine itself tells scripts about (the project, save, application-data
// and documents folders); names never climb out of them, and neither do links.
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>

#include "base/error_codes.h"
#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/engine_settings.h"
#include "files/file_location.h"
#include "files/file_sources.h"
#include "files/pack_index.h"
#include "image/decoders/image_write.h"
#include "image/layers/layer.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/desktop_apps.h"
#include "platform/text_codec.h"
#include "base/object_tree.h"
#include "save/save_file.h"
#include "script/project_files.h"

namespace {

constexpr size_t CSV_NAME_MAX = 263;
constexpr size_t QUERY_NAME_MAX = 259;  // a name with its ending must fit the name buffers

// Relative names lie in the project folder: the game folder, or in developer mode the folder
// the script compiler named.
std::string GameFolder() { return ProjectFolder(); }

// The folders a file command may name: the project folder (relative names lie there), the
// game folder, then the folders scripts read from system variables 97 to 100. The game folder's
// own save folder is reached through the project folder only, so that a link in its place that
// leads out is refused as SAVE refuses it.
FileRoots FileCommandRoots() {
    FileRoots roots = {GameFolder(), GamePathsView().gameFolder};
    if (UserSettingsView().saveFolder[0] == '/') roots.push_back(SaveFolderPath());
    roots.push_back(GamePathsView().appDataFolder);
    roots.push_back(GamePathsView().documentsFolder);
    return roots;
}

// A data file in the four sources, as LocateFile finds it, except that a disk file a link
// carries out of the game folder is not the game's: the packs are asked instead, as they would
// have been had the disk not held the name.
int LocateGameFile(FileLocation* location, const char* name, int wantType) {
    const int r = LocateFile(location, name, wantType);
    if (r != FILE_SOURCE_DISK) return r;
    RootedPath path;
    if (ResolveRootedPath({GameFolder()}, name, &path) == NATIVE_FILE) return r;
    location->source = FILE_SOURCE_NONE;
    if (PackIndexView().packsAppended) return 0;  // the index was asked before the disk
    const int packed = FindInPackIndex(location, name);
    if (packed <= 0) location->source = FILE_SOURCE_NONE;
    return packed;
}

// Reads a data file for the CSV reader: a disk file through the guarded path, any other source
// through its reader. 0, or -1 after the report.
int ReadGameFile(FileLocation* location, const char* name) {
    const int r = LocateGameFile(location, name, 0);
    if (r < 1) {
        ReportErrorFmt(r == 0 ? ERR_FILE_MISSING : r == -2 ? ERR_PACK_NOT_OPENED : ERR_FILE_UNREADABLE, 1, name);
        return -1;
    }
    if (location->source != FILE_SOURCE_DISK) return ReadFileByName(location, name, 1, 0);
    std::vector<uint8_t> bytes;
    if (!ReadRootedFile({GameFolder()}, name, &bytes) || bytes.size() > size_t(INT32_MAX)) {
        ReportErrorFmt(ERR_FILE_UNREADABLE, 1, name);
        return -1;
    }
    location->size = int32_t(bytes.size());
    location->data = std::move(bytes);
    return 0;
}

// ---- CSV ---------------------------------------------------------------------------------------

struct CsvStore {
    int32_t variable;
    int32_t next = 0;
    bool failed = false;
};

void StoreCsvField(void* context, const char* field, size_t length) {
    auto* store = static_cast<CsvStore*>(context);
    if (store->failed) return;
    if (SetStringElement(store->variable, store->next, field, length) < 0) store->failed = true;
    store->next++;
}

void CountCsvField(void* context, const char*, size_t) { ++*static_cast<int64_t*>(context); }

// ---- Memory file tables ------------------------------------------------------------------------

void AppendCachedFile(int t, MemoryFileEntry entry) {
    int32_t& count = g_fileSources.memoryFileCounts[t];
    if (count >= MEMORY_FILE_TABLE_SLOTS) {
        for (int32_t s = 0; s + 1 < MEMORY_FILE_TABLE_SLOTS; ++s)
            g_fileSources.memoryFiles[t][s] = std::move(g_fileSources.memoryFiles[t][s + 1]);
        g_fileSources.memoryFiles[t][MEMORY_FILE_TABLE_SLOTS - 1] = std::move(entry);
        count = MEMORY_FILE_TABLE_SLOTS;
        return;
    }
    g_fileSources.memoryFiles[t][count] = std::move(entry);
    ++count;
}

// ---- File operation ------------------------------------------------------------------------------

// The layer's image into a file of the chosen format. 0, or -1 (the writer reported).
int SaveLayerImage(const Layer* layer, const std::string& name, int format, int64_t level, bool levelGiven) {
    RootedWriteTarget target;
    if (!PrepareRootedWrite(FileCommandRoots(), name.c_str(), &target)) return -1;
    const char* native = target.path.c_str();
    ImageBuffer image;
    if (!layer->pixels || !image.Allocate(layer->width, layer->height)) return -1;
    for (int32_t y = 0; y < layer->height; ++y)
        std::memcpy(image.Row(y), layer->pixels + size_t(y) * size_t(layer->width) * 4, image.Stride());
    image.hasAlpha = layer->hasAlpha != 0;
    if (format == 0) return WriteBmpFile(&image, native) ? -1 : 0;
    if (format == 2) {
        const int quality = !levelGiven ? 90 : level < 1 ? 1 : level > 100 ? 100 : int(level);
        return WriteJpegFile(&image, native, quality) ? -1 : 0;
    }
    const int pngLevel = !levelGiven ? 5 : level < 0 ? 0 : level > 9 ? 9 : int(level);
    return WritePngFile(&image, native, pngLevel) ? -1 : 0;
}

// Deletes a save file. A name below the allowed folders is deleted there. Scripts written for
// the game folder's own save folder name their files "save\\..." (or by the bare name) even when
// the user moved the save folder elsewhere, so a name missing in the game folder is looked up in
// a save folder elsewhere, without that "save\\".
void DeleteSaveFile(const std::string& name) {
    const FileRoots roots = FileCommandRoots();
    RootedPath path;
    if (ResolveRootedPath(roots, name.c_str(), &path) == NATIVE_FILE) {
        DeleteRootedFile(roots, name.c_str());
        return;
    }
    const std::string saveFolder = UserSettingsView().saveFolder;
    if (saveFolder.empty() || saveFolder[0] != '/') return;
    const bool prefixed = name.size() > 5 && CompareNamesNoCase(name.substr(0, 5).c_str(), "save\\") == 0;
    DeleteRootedFile({SaveFolderPath()}, (prefixed ? name.substr(5) : name).c_str());
}

// An address for the system's opener: the script's own text, before any '/' became '\\'.
bool LooksLikeAddress(const std::string& text) {
    for (const char* scheme : {"http://", "https://", "mailto:"})
        if (text.size() > std::strlen(scheme) &&
            CompareNamesNoCase(text.substr(0, std::strlen(scheme)).c_str(), scheme) == 0)
            return true;
    return false;
}

// Opens a file below the allowed folders with the program the desktop chose for its type,
// handing it the parameters (Shift-JIS, split as a command line), or an address with the
// system's opener; the process id or -1. The program is the player's, not the engine's: it runs
// in a session of its own and outlives the run. Once the run is ending nothing is opened: a
// signal while the desktop is asked which program that is gives the question up, and neither
// the answer nor the fallback opener is started after it.
int OpenWithAssociatedProgram(const std::string& text, const std::string& parameters) {
    if (QuitRequested()) return -1;
    if (LooksLikeAddress(text)) {
        const std::string opener = PlatformDocumentOpener();
        // An address goes to the opener as one argument, never through a shell.
        return opener.empty() ? -1 : PlatformStartUserProgram({opener, Cp932ToUtf8(text)});
    }
    RootedPath path;
    const int kind = ResolveRootedPath(FileCommandRoots(), GameFileName(text.c_str(), false).c_str(), &path);
    if (kind != NATIVE_FILE && kind != NATIVE_FOLDER) return -1;
    const std::optional<std::vector<std::string>> command =
        PlatformOpenCommandFor(RootedNativePath(path), PlatformSplitParameters(Cp932ToUtf8(parameters)));
    if (!command || command->empty() || QuitRequested()) return -1;
    return PlatformStartUserProgram(*command);
}

// The waiting form's wait: until the opened program ends or the run is asked to end, by a
// signal (which wakes the wait at once) or any other way (seen within a slice). The program
// is left running then; it is the player's, and when the engine exits it is adopted and
// collected by the system.
constexpr int OPEN_WAIT_SLICE_MS = 100;

void WaitForOpenedProgram(int pid) {
    while (!QuitRequested() && PlatformAwaitProgram(pid, OPEN_WAIT_SLICE_MS, nullptr) == ProgramWait::TIME_UP) {
    }
}

// ---- File query ----------------------------------------------------------------------------------

int ExistsAs(int kind, const std::string& name) {
    if (kind == 1) {
        RootedPath path;
        return ResolveRootedPath(FileCommandRoots(), name.c_str(), &path) == NATIVE_FOLDER ? 1 : 0;
    }
    if (kind == 2) return DataFileExists(name.c_str());
    static const char* const IMAGE_ENDINGS[] = {"", ".bmp", ".png", ".jpg", ".gif", ".psd"};
    static const char* const SOUND_ENDINGS[] = {"", ".ogg", ".wav"};
    const char* const* endings = kind == 3 ? IMAGE_ENDINGS : SOUND_ENDINGS;
    const size_t count = kind == 3 ? std::size(IMAGE_ENDINGS) : std::size(SOUND_ENDINGS);
    for (size_t i = 0; i < count; ++i) {
        const std::string candidate = name + endings[i];
        if (candidate.size() > QUERY_NAME_MAX) break;
        if (DataFileExists(candidate.c_str())) return 1;
    }
    return 0;
}

}  // namespace

// ---- Shared functions -----------------------------------------------------------------------------

void ParseCsvFields(const uint8_t* b, size_t size, void (*take)(void*, const char*, size_t), void* context) {
    size_t pos = 0, start = 0;
    bool doubleQuote = false, singleQuote = false, content = false, lineEmpty = true, comma = false;
    auto emit = [&](size_t from, size_t to) {
        const char* text = reinterpret_cast<const char*>(b) + from;
        const size_t length = to > from ? to - from : 0;
        take(context, text, BoundedTextLength(text, length, CSV_FIELD_MAX));
    };
    while (pos < size) {
        const uint8_t c = b[pos];
        if (c == '\r' || c == '\n') {
            if (comma) emit(start, pos);
            else if (lineEmpty) emit(pos, pos);
            doubleQuote = content = comma = false;
            lineEmpty = true;
            pos += (c == '\r' && pos + 1 < size && b[pos + 1] == '\n') ? 2 : 1;
            start = pos;
            continue;
        }
        if ((c == ' ' || c == '\t') && !content) {
            start = ++pos;
            continue;
        }
        if (c == ',' && !doubleQuote && !singleQuote) {
            emit(start, pos);
            start = ++pos;
            comma = true;
            content = lineEmpty = false;
            continue;
        }
        content = true;
        lineEmpty = false;
        if (c == '"') doubleQuote = !doubleQuote;
        else if (c == '\'') singleQuote = !singleQuote;
        // A double-byte character is stepped over whole, so its second byte is never a comma,
        // a quote or a line break; one cut by the end of the data ends it.
        pos += IsSjisLeadByte(c) && pos + 1 < size ? 2 : 1;
    }
}

int DataFileExists(const char* name) {
    // A full name can only be a file in one of the allowed folders; the sources hold none.
    if (name && (name[0] == '\\' || name[0] == '/')) {
        RootedPath path;
        return ResolveRootedPath(FileCommandRoots(), name, &path) == NATIVE_FILE ? 1 : 0;
    }
    FileLocation location;
    return LocateGameFile(&location, name, 0) > 0 ? 1 : 0;
}

int PreloadFileToCache(int t, const char* name, int kind) {
    if (t < 0 || t >= MEMORY_FILE_TABLE_COUNT) return -1;
    std::string work = name ? name : "";
    if (work.size() > FILE_NAME_MAX) return 0;  // no source can hold it
    work.push_back('\0');
    char resolved[FILE_NAME_MAX + 1];
    FileLocation location;
    const int r = ResolveResourceName(&location, resolved, sizeof resolved, work.data(), kind);
    if (r < 0) return -1;
    if (r > 0) return 0;
    // The sound thread reads the tables while it loads; it does so under the engine lock.
    std::lock_guard<std::recursive_mutex> guard(EngineLock());
    if (location.source == FILE_SOURCE_MEMORY_TABLE && location.memoryTable == t) {
        const int32_t k = location.memorySlot;
        MemoryFileEntry entry = std::move(g_fileSources.memoryFiles[t][k]);
        int32_t& count = g_fileSources.memoryFileCounts[t];
        for (int32_t s = k; s + 1 < count; ++s) g_fileSources.memoryFiles[t][s] = std::move(g_fileSources.memoryFiles[t][s + 1]);
        g_fileSources.memoryFiles[t][count - 1] = std::move(entry);
        return 0;
    }
    // A disk file that a link carries out of the game folder is not the game's: nothing to preload.
    RootedPath onDisk;
    if (location.source == FILE_SOURCE_DISK && ResolveRootedPath({GameFolder()}, resolved, &onDisk) != NATIVE_FILE)
        return 0;
    if (ReadFileByName(&location, resolved, 0, 0) != 0) return -1;
    MemoryFileEntry entry;
    entry.name = resolved;
    entry.size = location.size;
    entry.fileType = location.source == FILE_SOURCE_COMPILER_LIST ? 0 : location.fileType;
    entry.data = std::move(location.data);
    AppendCachedFile(t, std::move(entry));
    return 0;
}

int CreateDirectoryPath(const char* path) { return CreateRootedFolders(FileCommandRoots(), path) ? 0 : -1; }

// ---- Commands --------------------------------------------------------------------------------------

int32_t CmdReadCsvFile(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_READ_CSV)) return -1;
    const bool count = call.Present(1), store = call.Present(2);
    if (!count && !store) return 0;
    std::string name = GameFileName(call.Text(0), true);
    if (name.size() > CSV_NAME_MAX) name.resize(BoundedTextLength(name.data(), name.size(), CSV_NAME_MAX));
    FileLocation location;
    if (ReadGameFile(&location, name.c_str()) != 0) return -1;
    if (store) {
        std::vector<uint8_t> bytes;
        try {
            bytes.reserve(location.data.size() + 2);
        } catch (const std::bad_alloc&) {
            ReportScriptError(ERR_NO_MEMORY, 1);
            return -1;
        }
        bytes.assign(location.data.begin(), location.data.end());
        bytes.push_back('\r');
        bytes.push_back('\n');
        CsvStore target{call.Variable(3)};
        if (FindVariable(target.variable)) ParseCsvFields(bytes.data(), bytes.size(), StoreCsvField, &target);
        if (target.failed) return -1;
    }
    if (count) {
        int64_t fields = 1;
        ParseCsvFields(location.data.data(), location.data.size(), CountCsvField, &fields);
        StoreAnswerInt(call, 3, fields);
    }
    return 0;
}

int32_t CmdFileOperation(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FILE_OPERATION)) return -1;
    const bool haveName = call.Present(0) && call.Text(0)[0] != '\0';
    const std::string fileLower = GameFileName(call.Text(0), true);
    const std::string destination = GameFileName(call.Text(1), true);
    std::string folder = GameFileName(call.Text(2), true);
    bool endsWithSeparator = false;
    for (size_t i = 0; i < folder.size();) {
        const size_t step = IsSjisLeadByte(uint8_t(folder[i])) && i + 1 < folder.size() ? 2 : 1;
        endsWithSeparator = step == 1 && folder[i] == '\\';
        i += step;
    }
    if (!endsWithSeparator) folder += '\\';
    int format = 1;  // PNG unless another format is asked for; JPEG over PNG over BMP
    if (call.Int(12) == 1 && call.Present(12)) format = 0;
    if (call.Int(13) == 1 && call.Present(13)) format = 1;
    if (call.Int(14) == 1 && call.Present(14)) format = 2;

    for (int id : {15, 16}) {
        const int64_t table = call.Present(id) ? call.Int(id) : 0;
        if (haveName && table >= 1 && table <= MEMORY_FILE_TABLE_COUNT)
            PreloadFileToCache(int(table - 1), fileLower.c_str(), id == 15 ? RESOURCE_IMAGE : RESOURCE_SOUND);
    }
    if (call.Present(10)) {
        std::string layerPath = call.Text(10);
        if (call.Present(11)) layerPath.append(1, '.').append(std::to_string(call.Int(11)));
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, layerPath.c_str(), TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
        const Layer* layer = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0));
        if (!layer) {
            ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(CMD_FILE_OPERATION), layerPath.c_str());
            return -1;
        }
        if (!haveName) return -1;
        static const char* const ENDINGS[] = {".bmp", ".png", ".jpg"};
        std::string target = fileLower;
        if (!EndsWithNoCase(target.c_str(), ENDINGS[format])) target += ENDINGS[format];
        if (SaveLayerImage(layer, target, format, call.Int(9), call.Present(9)) != 0) return -1;
    }
    if (call.Present(3)) CreateDirectoryPath(folder.c_str());
    if (call.Present(4) && haveName) CopyRootedFile(FileCommandRoots(), fileLower.c_str(), destination.c_str());
    if (call.Present(5) && haveName) {
        std::string saveName = fileLower;
        if (!EndsWithNoCase(saveName.c_str(), ".sd")) saveName += ".sd";
        DeleteSaveFile(saveName);
        if (call.Present(2)) RemoveRootedFolder(FileCommandRoots(), folder.c_str());
    }
    const std::string parameters = call.Present(8) ? call.Text(8) : "";
    const std::string text = call.Text(0);
    if (call.Present(6)) {
        if (haveName) PlatformLeaveProgram(OpenWithAssociatedProgram(text, parameters));
    } else if (call.Present(7) && haveName) {
        const int pid = OpenWithAssociatedProgram(text, parameters);
        if (pid > 0) WaitForOpenedProgram(pid);
    }
    return 0;
}

int32_t CmdFileQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FILE_QUERY)) return -1;
    int kind = 0;
    for (int id = 0; id <= 3; ++id)
        if (call.Present(id)) kind = id + 1;
    // Without a name or a target there is nothing to answer.
    if (kind == 0 || !call.Present(7)) return 0;
    const std::string name = GameFileName(call.Text(kind - 1), true);
    const bool tooLong = name.size() > QUERY_NAME_MAX;
    if (call.Present(4)) {
        StoreAnswerInt(call, 7, tooLong ? 0 : ExistsAs(kind, name));
        return 0;
    }
    if (call.Present(5)) {
        const int64_t size = kind == 2 && !tooLong ? RootedFileSize(FileCommandRoots(), name.c_str()) : 0;
        StoreAnswerInt(call, 7, size < 0 ? 0 : size);
        return 0;
    }
    if (call.Present(6)) {
        // The program the desktop opens the file with, when the file is on disk. A question
        // given up because the run is ending has no answer: nothing is stored.
        std::string program;
        RootedPath path;
        if (kind != 1 && !tooLong && ResolveRootedPath(FileCommandRoots(), name.c_str(), &path) == NATIVE_FILE) {
            const std::optional<std::string> found = PlatformProgramFor(RootedNativePath(path));
            if (!found) return 0;
            program = Utf8ToCp932(*found);
        }
        if (AnswerType(call, 7) == VAR_TYPE_STRING && kind != 1)
            SetStringElement(call.Variable(7), call.Element(7), program.data(), program.size());
        else
            StoreEmptyAnswer(call, 7);
    }
    return 0;
}
