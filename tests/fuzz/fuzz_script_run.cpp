// Fuzz target for running damaged compiled projects: a small project is assembled once; each
// input replaces one of its files (most often the script body, else the labels, the variable
// definitions or the project settings), the project is loaded through the start-up loaders and
// the scheduler runs a bounded number of frames on a driven clock, so the evaluator, the
// dispatch and the command handlers of every subsystem see hostile instruction streams.
// (fuzz_script_loaders covers the loaders alone and single bodies without the scheduler.)
// The compiled files reach the engine as in developer mode, through the compiler's hand-over
// list (the data files the commands read stay in a game folder on disk): an input is put in
// place by pointing its entry at the input's bytes, with no file written or read. The error
// texts and the command list, which no input replaces, are loaded once; everything an input
// can reach (variable table, script list, definitions, labels, bodies) is loaded from the list
// for every input as at start-up. Each input starts from the same window and picture sizes.
// Before these, an input cost about 40 ms (15 to 25 runs a second), three quarters of it in
// parsing the command list and error texts again, the rest mostly in writing and reading the
// files.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "engine/frame.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "engine/seams.h"
#include "engine/startup.h"
#include "files/file_sources.h"
#include "image/layers/layer.h"
#include "platform/clock.h"
#include "platform/headless/headless_probes.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/text_input.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "script/variables.h"
#include "sound/sound.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_sound_fixtures.h"
#include "tools/qvasm/assembler.h"

namespace {

constexpr int FRAMES = 24;
// Instructions one input may run: a script that loops without waiting is the script's own
// fault, not the engine's, so it is stopped rather than reported as a hang.
constexpr int64_t INSTRUCTION_BUDGET = 20000;

const char* const FILES[] = {"qvbin/qvt00000.qbn", "qvbin/qvl.qbn", "qvbin/qvv.qbn", "qvbin/qvcfg.qbn"};
// The compiled files by the names the loaders ask for, and each one's entry in the list.
std::vector<std::string> listedNames;
int inputEntry[4] = {-1, -1, -1, -1};

const char* const SOURCES[] = {
    R"(project width=160, height=120, title="fuzz", visible=1
var int n = 3
var real r[4] = 1.5
var str s[3] = "text"
var int a[4]
SYSTEM_START:
  n = n * 7 + 2
  r[1] = r[0] / 3.0
  s[1] = s[0] + str(n)
  if n > 10
    loop 3
      n -= 1
      if n == 20
        break
      endif
    endloop
  elseif n < 0
    n = 0
  else
    n = num("12")
  endif
  gosub SUB, i1=5, s2="x"
  task name="t", label="T"
  wait frames=2
  taskend name="t"
  end
SUB:
  return i1=n
T:
  n += 1
  wait frames=1
  goto T
)",
    R"(project width=160, height=120, title="fuzz", visible=1
var int n = 3
var real r[4] = 1.5
var str s[3] = "text"
var int a[4]
SYSTEM_START:
  layer path="bg", image="pic", order=1, x=5, y=6, opacity=128
  layer path="bg/ch", width=20, height=10, blend=1
  layer path="bg/p2", image="pic2.bmp", order=2, scalex=150, blend=3
  layer path="fg", image="anim.gif", order=3
  layerget path="bg", exists=n
  msgsettings
  msgtext
  msgvalue
  msgend
  wait frames=3
  layerdelete path="bg"
  end
)",
    R"(project width=160, height=120, title="fuzz", visible=1
var int n = 3
var real r[4] = 1.5
var str s[3] = "text"
var int a[4]
SYSTEM_START:
  a[2] = 9
  save file="fz", dno=1, var=ref(a)
  load file="fz", dno=1, var=ref(a)
  savefree
  sound path="bgm", file="tone.wav", volume=200, play=1
  soundquery path="bgm", var=n, playing=1
  soundquery path="bgm", var=n, position=1
  csvread file="a.csv", count=1, var=n
  csvread file="a.csv", store=1, var=ref(s)
  fileop folder="d\\", mkdir=1
  fileop file="a.csv", dest="b.csv", copy=1
  filequery data="a.csv", size=1, var=n
  varops src=ref(s), upper=1
  math var=ref(r), x=0-4, abs=1
  framerate fps=30
  wait frames=1
  end
)",
};

std::string folder;
std::map<std::string, std::vector<uint8_t>> baseFiles;
int64_t instructions = 0;
std::map<const ScriptBody*, std::vector<CommandHandler>> realHandlers;

void RemoveFolder() { std::filesystem::remove_all(folder); }

// The game folder's entries as the preparation left them; whatever an input adds there (save
// files, copies, folders) goes with the input, so no input reads what an earlier one wrote.
std::vector<std::string> baseEntries;

std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveAddedEntries() {
    std::vector<std::string> now = FolderEntries();
    if (now == baseEntries) return;
    std::error_code ec;
    for (const std::string& name : now)
        if (!std::binary_search(baseEntries.begin(), baseEntries.end(), name))
            std::filesystem::remove_all(std::filesystem::path(folder) / name, ec);
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

int32_t CountedDispatch(CommandCall& call);

// Puts the counting dispatch in front of every instruction of every loaded body.
void WrapBodies() {
    for (const std::unique_ptr<ScriptBody>& body : g_project.scriptBodies) {
        if (!body || realHandlers.count(body.get())) continue;
        std::vector<CommandHandler>& row = body->handlers[1];
        realHandlers[body.get()] = row;
        for (CommandHandler& h : row) h = CountedDispatch;
    }
}

int32_t CountedDispatch(CommandCall& call) {
    if (++instructions > INSTRUCTION_BUDGET) {
        g_process.quitRequested = 1;
        return 1;
    }
    const ScriptTask* task = call.task;
    auto it = task ? realHandlers.find(task->body) : realHandlers.end();
    if (it == realHandlers.end() || call.position < 0 || size_t(call.position) >= it->second.size()) std::abort();
    const int32_t result = it->second[size_t(call.position)](call);
    WrapBodies();  // a body loaded by this instruction is counted from its first instruction on
    return result;
}

// The main window and picture sizes every input starts from. Scripts may change them (up to
// 8192 x 8192); left as an input set them, every later input would allocate and compose
// pictures of that size, and the run would depend on the order of inputs.
struct WindowSizes {
    int32_t logicalWidth, logicalHeight, clientWidth, clientHeight, gameAreaWidth, gameAreaHeight;
    uint8_t fullScreen, stretchedWindow;
};
WindowSizes startSizes;

WindowSizes CurrentWindowSizes() {
    const AppWindow* w0 = g_gameWindows.list[0];
    return {w0->logicalWidth,         w0->logicalHeight,       g_display.clientWidth,   g_display.clientHeight,
            g_display.gameAreaWidth,  g_display.gameAreaHeight, g_display.fullScreen, g_display.stretchedWindow};
}

void RestoreWindowSizes() {
    const WindowSizes& s = startSizes;
    AppWindow* w0 = g_gameWindows.list[0];
    w0->logicalWidth = s.logicalWidth;
    w0->logicalHeight = s.logicalHeight;
    g_display.clientWidth = s.clientWidth;
    g_display.clientHeight = s.clientHeight;
    g_display.gameAreaWidth = s.gameAreaWidth;
    g_display.gameAreaHeight = s.gameAreaHeight;
    g_display.fullScreen = s.fullScreen;
    g_display.stretchedWindow = s.stretchedWindow;
    if (g_display.screenBufferSize != ScreenBufferBytes(s.gameAreaWidth, s.gameAreaHeight) &&
        AllocScreenBuffer(s.gameAreaWidth, s.gameAreaHeight) != 0)
        std::abort();
}

void ResetRun() {
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    ResetFrameState();
}

void Prepare() {
    // In memory where the system offers it: a SAVE syncs its file to the disk.
    char shm[] = "/dev/shm/quaven_fuzz_run_XXXXXX";
    char tmp[] = "/tmp/quaven_fuzz_run_XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) std::abort();
    folder = made;
    std::atexit(RemoveFolder);
    // Nothing a script names may start a program or write outside the temporary folder.
    setenv("PATH", (folder + "/no-programs").c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("QUAVEN_PLATFORM", "headless", 1);
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%s/", folder.c_str());
    SetDrivenClock(true, 5000);
    if (PlatformStartBackend(PLATFORM_BACKEND_HEADLESS) != PLATFORM_BACKEND_HEADLESS) std::abort();
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
    PlatformSetHeadlessTextAnswer(nullptr);
    ConnectSubsystems();
    InitTablesOnce();
    if (CreateAppWindows() != 0) std::abort();
    AppWindow* w0 = g_gameWindows.list[0];
    w0->logicalWidth = 160;
    w0->logicalHeight = 120;
    g_display.gameAreaWidth = 160;
    g_display.gameAreaHeight = 120;
    AllocScreenBuffer(160, 120);
    InitAppWindow(w0, "fuzz");
    if (!CreateAppWindow(w0, "fuzz:instance", "fuzz")) std::abort();
    g_gameWindows.created[0] = 0;
    RegisterLayerTreePayload();
    // Sound as start-up sets it up, without the sound thread: this program runs the queued
    // requests itself after every frame, so the run stays deterministic.
    g_sound.soundMode.store(1);
    g_sound.soundOutputOn = false;
    InitSoundRing();
    AssembledProject project;
    std::string error;
    if (!AssembleProject(SOURCES[0], &project, &error)) {
        std::fprintf(stderr, "fuzz_script_run: the base project does not assemble: %s\n", error.c_str());
        std::abort();
    }
    baseFiles = project.files;
    if (!WriteProjectFiles(project, folder)) std::abort();
    // Data files for the commands that read the game folder.
    const FuzzSeed png = PngSeeds()[1], bmp = BmpSeeds()[2], gif = GifSeeds()[1];
    const FuzzSeed wav = soundtest::MakePcmWav(2, 22050, 16, 400);
    const std::string csv = "a,b,c\r\n1,\"2,3\",4\r\n";
    WriteFile("pic.png", png.data(), png.size());
    WriteFile("pic2.bmp", bmp.data(), bmp.size());
    WriteFile("anim.gif", gif.data(), gif.size());
    WriteFile("tone.wav", wav.data(), wav.size());
    WriteFile("a.csv", reinterpret_cast<const uint8_t*>(csv.data()), csv.size());
    // The hand-over block: {int32 name length, name and NUL, int32 size, data} per file.
    std::vector<uint8_t> block;
    auto put32 = [&block](uint32_t v) {
        for (int k = 0; k < 4; k++) block.push_back(uint8_t(v >> (8 * k)));
    };
    int32_t count = 0;
    for (const auto& [name, bytes] : baseFiles) {
        std::string listed = name;
        for (char& c : listed)
            if (c == '/') c = '\\';
        put32(uint32_t(listed.size() + 1));
        block.insert(block.end(), listed.begin(), listed.end());
        block.push_back(0);
        put32(uint32_t(bytes.size()));
        block.insert(block.end(), bytes.begin(), bytes.end());
        listedNames.push_back(name);
        count++;
    }
    if (LoadCompilerFileList(block.data(), block.size(), count) != count) std::abort();
    for (int kind = 0; kind < 4; kind++)
        for (int32_t i = 0; i < count; i++)
            if (listedNames[size_t(i)] == FILES[kind]) inputEntry[kind] = i;
    // The settings file is only written by the assembler when a project line asks for it.
    if (inputEntry[0] < 0 || inputEntry[1] < 0 || inputEntry[2] < 0) std::abort();
    ResetLoadedProject();
    InitScriptTables();
    if (LoadErrorTexts() != 0 || LoadCommandList() != 0) std::abort();
    startSizes = CurrentWindowSizes();
    baseEntries = FolderEntries();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSeeds seeds;
    for (const char* source : SOURCES) {
        AssembledProject project;
        std::string error;
        if (!AssembleProject(source, &project, &error)) {
            std::fprintf(stderr, "fuzz_script_run: a seed does not assemble: %s\n", error.c_str());
            continue;
        }
        for (uint8_t kind = 0; kind < 4; ++kind) {
            auto it = project.files.find(FILES[kind]);
            if (it != project.files.end() && (kind == 0 || source == SOURCES[0])) seeds.push_back(WithPrefix(kind, it->second));
        }
    }
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    if (folder.empty()) Prepare();
    const int entry = inputEntry[data[0] % 4];
    CompilerFileEntry base{};
    if (entry >= 0) {
        base = g_fileSources.compilerFiles.entries[size_t(entry)];
        g_fileSources.compilerFiles.entries[size_t(entry)].data = data + 1;
        g_fileSources.compilerFiles.entries[size_t(entry)].size = int32_t(size - 1);
    }

    // The previous input ended with its scripts, trees and sound requests freed.
    ResetRun();
    RestoreWindowSizes();
    realHandlers.clear();
    instructions = 0;
    if (CreateObjectTrees() == 0 && CreateSoundTree() == 0 && LoadScriptsAndVariables() == 0) {
        WrapBodies();
        for (int frame = 0; frame < FRAMES && !QuitRequested(); ++frame) {
            const uint8_t stop = StepFrame();
            RunSoundRequests();
            if (stop != 0) break;
            AdvanceDrivenClock(16);
        }
    }
    RunSoundRequests();
    UnloadScriptsAndVariables();
    FreeObjectTrees();
    // Requests the freed trees posted are dropped with their prepared sources.
    if (g_soundRing.read != g_soundRing.write) InitSoundRing();
    realHandlers.clear();
    if (entry >= 0) g_fileSources.compilerFiles.entries[size_t(entry)] = base;
    RemoveAddedEntries();
    ResetRun();
    return 0;
}
