// Fuzz target for running damaged compiled projects: a small project is assembled once; each
// input replaces one of its files (most often the script body, else the labels, the variable
// definitions or the project settings), the project is loaded through the start-up loaders and
// the scheduler runs a bounded number of frames on a driven clock, so the evaluator, the
// dispatch and the command handlers of every subsystem see hostile instruction streams.
// (fuzz_script_loaders covers the loaders alone and single bodies without the scheduler.)
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/app_window.h"
#include "engine/entry.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "engine/frame.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "engine/startup.h"
#include "image/layer.h"
#include "platform/clock.h"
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

const char* const kFiles[] = {"qvbin/qvt00000.qbn", "qvbin/qvl.qbn", "qvbin/qvv.qbn", "qvbin/qvcfg.qbn"};

const char* const kSources[] = {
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

std::string g_folder;
std::map<std::string, std::vector<uint8_t>> g_baseFiles;
int64_t g_instructions = 0;
std::map<const ScriptBody*, std::vector<CommandHandler>> g_realHandlers;

void RemoveFolder() { std::filesystem::remove_all(g_folder); }

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = std::filesystem::path(g_folder) / name;
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

int32_t CountedDispatch(CommandCall& call);

// Puts the counting dispatch in front of every instruction of every loaded body.
void WrapBodies() {
    for (const std::unique_ptr<ScriptBody>& body : g_scriptBodies) {
        if (!body || g_realHandlers.count(body.get())) continue;
        std::vector<CommandHandler>& row = body->handlers[1];
        g_realHandlers[body.get()] = row;
        for (CommandHandler& h : row) h = CountedDispatch;
    }
}

int32_t CountedDispatch(CommandCall& call) {
    if (++g_instructions > INSTRUCTION_BUDGET) {
        g_quitRequested = 1;
        return 1;
    }
    const ScriptTask* task = call.task;
    auto it = task ? g_realHandlers.find(task->body) : g_realHandlers.end();
    if (it == g_realHandlers.end() || call.position < 0 || size_t(call.position) >= it->second.size()) std::abort();
    const int32_t result = it->second[size_t(call.position)](call);
    WrapBodies();  // a body loaded by this instruction is counted from its first instruction on
    return result;
}

void ResetRun() {
    g_quitRequested = 0;
    g_fatalErrorReported = 0;
    g_errorDialogShown = 0;
    g_runProgramOnExit = 0;
    ResetFrameState();
}

void Prepare() {
    char pattern[] = "/tmp/quaven_fuzz_run_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_folder = pattern;
    std::atexit(RemoveFolder);
    // Nothing a script names may start a program or write outside the temporary folder.
    setenv("PATH", (g_folder + "/no-programs").c_str(), 1);
    setenv("HOME", g_folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", g_folder.c_str(), 1);
    setenv("QUAVEN_PLATFORM", "headless", 1);
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", g_folder.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%s/", g_folder.c_str());
    SetDrivenClock(true, 5000);
    if (PlatformStartBackend(PLATFORM_BACKEND_HEADLESS) != PLATFORM_BACKEND_HEADLESS) std::abort();
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
    PlatformSetHeadlessTextAnswer(nullptr);
    InitTablesOnce();
    if (CreateAppWindows() != 0) std::abort();
    AppWindow* w0 = g_appWindows[0];
    w0->logicalWidth = 160;
    w0->logicalHeight = 120;
    g_display.gameAreaWidth = 160;
    g_display.gameAreaHeight = 120;
    AllocScreenBuffer(160, 120);
    InitAppWindow(w0, "fuzz");
    if (!CreateAppWindow(w0, "fuzz:instance", "fuzz")) std::abort();
    g_appWindowCreated[0] = 0;
    RegisterLayerTreePayload();
    // Sound as start-up sets it up, without the sound thread: this program runs the queued
    // requests itself after every frame, so the run stays deterministic.
    g_soundMode.store(1);
    g_soundOutputOn = false;
    InitSoundRing();
    AssembledProject project;
    std::string error;
    if (!AssembleProject(kSources[0], &project, &error)) {
        std::fprintf(stderr, "fuzz_script_run: the base project does not assemble: %s\n", error.c_str());
        std::abort();
    }
    g_baseFiles = project.files;
    if (!WriteProjectFiles(project, g_folder)) std::abort();
    // Data files for the commands that read the game folder.
    const FuzzSeed png = PngSeeds()[1], bmp = BmpSeeds()[2], gif = GifSeeds()[1];
    const FuzzSeed wav = soundtest::MakePcmWav(2, 22050, 16, 400);
    const std::string csv = "a,b,c\r\n1,\"2,3\",4\r\n";
    WriteFile("pic.png", png.data(), png.size());
    WriteFile("pic2.bmp", bmp.data(), bmp.size());
    WriteFile("anim.gif", gif.data(), gif.size());
    WriteFile("tone.wav", wav.data(), wav.size());
    WriteFile("a.csv", reinterpret_cast<const uint8_t*>(csv.data()), csv.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSeeds seeds;
    for (const char* source : kSources) {
        AssembledProject project;
        std::string error;
        if (!AssembleProject(source, &project, &error)) {
            std::fprintf(stderr, "fuzz_script_run: a seed does not assemble: %s\n", error.c_str());
            continue;
        }
        for (uint8_t kind = 0; kind < 4; ++kind) {
            auto it = project.files.find(kFiles[kind]);
            if (it != project.files.end() && (kind == 0 || source == kSources[0])) seeds.push_back(WithPrefix(kind, it->second));
        }
    }
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    if (g_folder.empty()) Prepare();
    const std::string file = kFiles[data[0] % 4];
    WriteFile(file, data + 1, size - 1);

    ResetRun();
    ResetCompiledProject();
    FreeObjectTrees();
    g_realHandlers.clear();
    g_instructions = 0;
    InitScriptTables();
    InitSoundRing();
    if (CreateObjectTrees() == 0 && CreateSoundTree() == 0 && LoadCompiledScripts() == 0) {
        WrapBodies();
        for (int frame = 0; frame < FRAMES && !g_quitRequested.load(); ++frame) {
            const uint8_t stop = StepFrame();
            RunSoundRequests();
            if (stop != 0) break;
            AdvanceDrivenClock(16);
        }
    }
    RunSoundRequests();
    ResetCompiledProject();
    FreeObjectTrees();
    InitSoundRing();
    g_realHandlers.clear();
    const std::vector<uint8_t>& base = g_baseFiles[file];
    WriteFile(file, base.data(), base.size());
    ResetRun();
    return 0;
}
