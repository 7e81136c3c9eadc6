// The movie decoding service's door: loads the movie module on first use and forwards every
// call to it (platform/movie_decoder_module.h). The module is looked for beside the executable,
// then where this build put it.
#include "platform/movie_decoder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "platform/audio.h"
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
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = dlerror();
            // A module that is present but fails to load is the news; a missing one is not.
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                std::fclose(f);
                why = error ? error : path;
            }
            continue;
        }
        // The module stays loaded for the rest of the run: its threads and streams may outlive
        // any one caller.
        auto entry = reinterpret_cast<MovieModuleEntry>(dlsym(module, MOVIE_MODULE_ENTRY));
        const MovieDecoderOps* ops = entry ? entry(MOVIE_MODULE_VERSION, &AUDIO_CALLS) : nullptr;
        if (ops) return ops;
        why = path + " is from another build";
    }
    std::fprintf(stderr, "quaven: movies cannot play: the movie module %s could not be loaded (%s)\n", MOVIE_MODULE_FILE,
                 why.c_str());
    return nullptr;
}

// The load's progress. Only atomics, which need no destruction: a loading thread still running
// when the process ends (a game closed while its first movie loads) never meets a destroyed
// object. The process's own end then waits for the dynamic loader to finish, and no longer.
enum ModuleState : int { MODULE_IDLE = 0, MODULE_LOADING = 1, MODULE_SETTLED = 2 };
std::atomic<int> g_moduleState{MODULE_IDLE};
std::atomic<const MovieDecoderOps*> g_moduleOps{nullptr};

void Settle(const MovieDecoderOps* ops) {
    g_moduleOps.store(ops);
    g_moduleState.store(MODULE_SETTLED);
    g_moduleState.notify_all();
}

// The module's calls, loading it on this thread or waiting for the load begun on another.
const MovieDecoderOps* Ops() {
    int state = MODULE_IDLE;
    if (g_moduleState.compare_exchange_strong(state, MODULE_LOADING)) {
        Settle(LoadModule(FindCandidates()));
    } else {
        while ((state = g_moduleState.load()) != MODULE_SETTLED) g_moduleState.wait(state);
    }
    return g_moduleOps.load();
}

MovieDecoder* Unavailable(MovieResult* result) {
    if (result) *result = MOVIE_ERROR_UNAVAILABLE;
    return nullptr;
}

// The process ending while the module still loads (a game closed, or a run's frame limit met,
// during its first movie's load) would wait for the dynamic loader to finish: exit() takes the
// loader's lock to run the libraries' finalisers. Nothing of the engine's is left to do by then
// (every window, file and thread of its own was closed before exit was called), so the process
// ends at once with its status instead. Runs first among the exit handlers registered earlier.
void EndWithoutWaitingForTheLoad(int status, void*) {
    if (g_moduleState.load() == MODULE_SETTLED) return;
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void BeginLoadingMovieModule() {
    int state = MODULE_IDLE;
    if (!g_moduleState.compare_exchange_strong(state, MODULE_LOADING)) return;
    on_exit(EndWithoutWaitingForTheLoad, nullptr);
    // The paths are found here, on the caller's thread; the loading thread only loads.
    ModuleCandidates candidates = FindCandidates();
    try {
        std::thread([candidates] { Settle(LoadModule(candidates)); }).detach();
    } catch (const std::system_error&) {
        Settle(LoadModule(candidates));  // no thread to be had: load here after all
    }
}

bool MovieModuleSettled() { return g_moduleState.load() == MODULE_SETTLED; }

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
