// The movie decoding service's door: loads the movie module on first use and forwards every
// call to it (platform/movie_decoder_module.h). The module is looked for beside the executable,
// then where this build put it.
#include "platform/movie_decoder.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/file_names.h"
#include "platform/imports/import_table.h"
#include "platform/movie_decoder_module.h"
#include "platform/special_folders.h"

namespace {

bool AudioRunning() { return GetAudioBackend() != AUDIO_BACKEND_NONE; }

const MovieAudioCalls AUDIO_CALLS = {AudioRunning, CreateAudioStream, ReleaseAudioStream, AudioStreamSetVolume};

std::string ExecutableFolder() {
    std::string path = PlatformExecutablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where the module is looked for, in order.
struct ModuleCandidates {
    std::string paths[2];
};

ModuleCandidates FindCandidates() {
    ModuleCandidates c;
    c.paths[0] = ExecutableFolder() + MOVIE_MODULE_FILE;
#ifdef QUAVEN_MOVIE_MODULE_PATH
    c.paths[1] = QUAVEN_MOVIE_MODULE_PATH;
#endif
    return c;
}

// Touches nothing but its argument, the loader and stderr: when it runs on the loading thread
// the process may be ending meanwhile.
const MovieDecoderOps* LoadModule(const ModuleCandidates& candidates) {
    std::string why = "not found";
    for (const std::string& path : candidates.paths) {
        if (path.empty() || path == MOVIE_MODULE_FILE) continue;
        std::string error;
        void* module = OpenImportLibrary(path.c_str(), IMPORT_LOCAL, &error);
        if (!module) {
            // A module that is present but fails to load is the news; a missing one is not.
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                std::fclose(f);
                why = error;
            }
            continue;
        }
        // The module stays loaded for the rest of the run: its threads and streams may outlive
        // any one caller.
        auto entry = reinterpret_cast<MovieModuleEntry>(ImportEntry(module, MOVIE_MODULE_ENTRY));
        const MovieDecoderOps* ops = entry ? entry(MOVIE_MODULE_VERSION, &AUDIO_CALLS) : nullptr;
        if (ops) return ops;
        why = path + " is from another build";
    }
    std::fprintf(stderr, "quaven: movies cannot play: the movie module %s could not be loaded (%s)\n", MOVIE_MODULE_FILE,
                 why.c_str());
    return nullptr;
}

// The load's progress. Only atomics, which need no destruction: a loading thread still running
// when the process ends (a game closed while the module loads) never meets a destroyed object.
// BUSY covers both the look for movie files and the load after it; a look that finds none
// puts the state back to IDLE, and the first open then loads the module itself.
enum ModuleState : int { MODULE_IDLE = 0, MODULE_BUSY = 1, MODULE_SETTLED = 2 };
std::atomic<int> moduleState{MODULE_IDLE};
std::atomic<const MovieDecoderOps*> moduleOps{nullptr};

void Settle(const MovieDecoderOps* ops) {
    moduleOps.store(ops);
    moduleState.store(MODULE_SETTLED);
    moduleState.notify_all();
}

// The module's calls, loading it on this thread or waiting for the look and load begun on
// another (and loading it here after all when that look found no movie).
const MovieDecoderOps* Ops() {
    for (;;) {
        int state = moduleState.load();
        if (state == MODULE_SETTLED) return moduleOps.load();
        if (state == MODULE_IDLE) {
            if (moduleState.compare_exchange_strong(state, MODULE_BUSY)) {
                Settle(LoadModule(FindCandidates()));
                return moduleOps.load();
            }
            continue;
        }
        moduleState.wait(state);
    }
}

MovieDecoder* Unavailable(MovieResult* result) {
    if (result) *result = MOVIE_ERROR_UNAVAILABLE;
    return nullptr;
}

// The process ending while the module loads on the preload thread (a game closed, or a run's
// frame limit met, during its first frames) would wait for the dynamic loader to finish: exit()
// takes the loader's lock to run the libraries' finalisers. Nothing of the engine's is left to
// do by then (every window, file and thread of its own was closed before exit was called), so
// the process ends at once with its status instead. Runs first among the exit handlers
// registered earlier. A load on the engine's own thread has always ended before exit.
void EndWithoutWaitingForTheLoad(int status, void*) {
    if (moduleState.load() != MODULE_BUSY) return;
    std::fflush(nullptr);
    _exit(status);
}

// File name endings of the containers a game ships its movies in.
constexpr const char* MOVIE_EXTENSIONS[] = {".mpg", ".mpeg", ".m1v", ".m2v", ".mpv", ".m2p", ".vob", ".avi",
                                            ".wmv", ".asf", ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".ogv",
                                            ".flv", ".ts", ".m2ts", ".mts"};
// How deep below the game folder, and how many entries at most, the look goes: movies lie in
// the folder or a folder or two inside it, and a game started from a huge folder (a home
// folder) must not keep a disk busy.
constexpr int MOVIE_LOOK_DEPTH = 2;
constexpr size_t MOVIE_LOOK_MAX_ENTRIES = 4096;

bool NamesAMovie(const std::string& name) {
    for (const char* ext : MOVIE_EXTENSIONS) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && NativeNamesEqualNoCase(name.substr(name.size() - n), ext)) return true;
    }
    return false;
}

// True when the folder or a folder up to depth levels inside it holds a movie file. Touches
// nothing but its arguments and the file system (it runs on the preload thread).
bool FolderHoldsMovies(const std::string& folder, int depth, size_t* budget) {
    std::vector<FolderEntry> entries;
    if (!ListNativeFolder(folder, &entries)) return false;
    std::vector<std::string> inner;
    for (const FolderEntry& e : entries) {
        if (*budget == 0) return false;
        --*budget;
        if (e.isFolder) {
            if (depth > 0 && e.name[0] != '.') inner.push_back(folder + e.name + "/");
        } else if (NamesAMovie(e.name)) {
            return true;
        }
    }
    for (const std::string& f : inner)
        if (FolderHoldsMovies(f, depth - 1, budget)) return true;
    return false;
}

}  // namespace

void PreloadMovieModuleFor(const std::string& nativeGameFolder) {
    int state = MODULE_IDLE;
    if (!moduleState.compare_exchange_strong(state, MODULE_BUSY)) return;
    static std::atomic<bool> exitHandlerSet{false};
    if (!exitHandlerSet.exchange(true)) on_exit(EndWithoutWaitingForTheLoad, nullptr);
    // The paths are made here, on the caller's thread (the working folder may change later);
    // the preload thread only looks and loads.
    std::string folder = NativeAbsolutePath(nativeGameFolder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    ModuleCandidates candidates = FindCandidates();
    auto lookAndLoad = [folder, candidates] {
        size_t budget = MOVIE_LOOK_MAX_ENTRIES;
        if (FolderHoldsMovies(folder, MOVIE_LOOK_DEPTH, &budget)) {
            Settle(LoadModule(candidates));
            return;
        }
        moduleState.store(MODULE_IDLE);
        moduleState.notify_all();
    };
    try {
        std::thread(lookAndLoad).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the first open loads the module instead.
        moduleState.store(MODULE_IDLE);
        moduleState.notify_all();
    }
}

bool MovieModuleSettled() { return moduleState.load() == MODULE_SETTLED; }

// A decoder exists only when the module was loaded, so every call on one finds Ops() set.

MovieDecoder* OpenMovieFile(const char* nativePath, const MovieOptions& options, MovieResult* result) {
    const MovieDecoderOps* ops = Ops();
    return ops ? ops->openFile(nativePath, options, result) : Unavailable(result);
}

MovieDecoder* OpenMovieBytes(std::vector<uint8_t> bytes, const MovieOptions& options, MovieResult* result) {
    const MovieDecoderOps* ops = Ops();
    return ops ? ops->openBytes(std::move(bytes), options, result) : Unavailable(result);
}

MovieInfo GetMovieInfo(const MovieDecoder* movie) { return movie ? Ops()->info(movie) : MovieInfo{}; }

void SetMovieFrameSize(MovieDecoder* movie, int32_t width, int32_t height) {
    if (movie) Ops()->setFrameSize(movie, width, height);
}

bool StartMovie(MovieDecoder* movie) { return movie && Ops()->start(movie); }

void SetMovieSoundVolume(MovieDecoder* movie, int32_t hundredthsDb) {
    if (movie) Ops()->setSoundVolume(movie, hundredthsDb);
}

bool TakeMoviePicture(MovieDecoder* movie, int64_t timeMs, MoviePicture* picture) {
    return movie && Ops()->takePicture(movie, timeMs, picture);
}

bool IsMovieFinished(MovieDecoder* movie, int64_t timeMs) { return !movie || Ops()->isFinished(movie, timeMs); }

uint64_t MovieDroppedPictures(MovieDecoder* movie) { return movie ? Ops()->droppedPictures(movie) : 0; }

void CloseMovie(MovieDecoder* movie) {
    if (movie) Ops()->close(movie);
}
