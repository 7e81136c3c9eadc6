// Fuzzes the E-mote model load and the snapshot text a player's variables are kept in across a
// device rebuild, through the tests' own driver library. An input is a model file (its length in
// the first two bytes, little-endian) followed by a snapshot text. The model goes through the
// engine's load (the driver's row filter calls the engine's saturation filter); when a player
// comes of it, the text is restored into it, and the snapshot of the result must survive a
// restore and a rebuild's snapshot-and-restore unchanged.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "files/file_location.h"
#include "image/layers/layer.h"
#include "media/emote.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

std::string folder;
void (*clearDriverLog)() = nullptr;

void RemoveFolder() { std::filesystem::remove_all(folder); }

FuzzSeed Input(const std::string& model, const std::string& text) {
    FuzzSeed out{uint8_t(model.size()), uint8_t(model.size() >> 8)};
    out.insert(out.end(), model.begin(), model.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

void SetUpOnce() {
    char pattern[] = "/tmp/quaven_fuzz_emote_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    std::atexit(RemoveFolder);
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    std::filesystem::copy_file(QUAVEN_TEST_EMOTE_DRIVER, folder + "/QVEmote.so");
    std::filesystem::copy_file(QUAVEN_TEST_EMOTE_RUNTIME, folder + "/emotedriver.so");
    // The engine opens the runtime only to see that it loads and closes it again; held open
    // here, it stays mapped, with the coverage counters libFuzzer keeps for it.
    if (!dlopen((folder + "/emotedriver.so").c_str(), RTLD_NOW | RTLD_GLOBAL)) std::abort();
    LoadEmotePlugin();
    if (!g_emote.loaded || InitEmoteDriver() != 0) {
        std::fprintf(stderr, "the test E-mote driver did not load from %s\n", folder.c_str());
        std::abort();
    }
    // The driver keeps a record of every call for the tests; here it would only grow.
    void* driver = dlopen((folder + "/QVEmote.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (driver) clearDriverLog = reinterpret_cast<void (*)()>(dlsym(driver, "QVEmoteTest_ClearLog"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string model =
        "qvemote-test-model\nrect -10 -20 10 20\ncolor FF336699\nvar a 0.5\nvar b -2.25\nvar c 0\n"
        "timeline idle 60\ntimeline blink 30\n";
    const std::string sep = "\x81\x92";
    PlantFuzzSeeds(argc, argv,
                   {Input(model, "a" + sep + "750" + sep + "b" + sep + "-9" + sep),
                    Input(model, "\x82\x81x" + sep + "-7" + sep + "q" + sep + "99999999999999999999" + sep + "z"),
                    Input(model, ""), Input("qvemote-test-model\ncolor 80FFFFFF\n", "c" + sep + " +12" + sep)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty()) SetUpOnce();
    if (size < 2) return 0;
    const size_t modelSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const std::string path = folder + "/m.psb";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (modelSize) std::fwrite(data + 2, 1, modelSize, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    const std::string text(reinterpret_cast<const char*>(data + 2 + modelSize), size - 2 - modelSize);

    Layer layer{};
    layer.saturation = 64 + int32_t(size % 192);
    FileLocation location;
    location.source = FILE_SOURCE_DISK;
    if (LoadEmoteModel(&location, "m.psb", &layer) == 0 && layer.gpu.emotePlayer) {
        // A text cut at an inner NUL is what the engine would have kept of it.
        RestoreEmoteVariables(&layer, text.c_str());
        const std::string first = SnapshotEmoteVariables(&layer);
        RestoreEmoteVariables(&layer, first.c_str());
        const std::string second = SnapshotEmoteVariables(&layer);
        // A rebuild keeps the snapshot and restores it into the player.
        UpdateEmoteSnapshots();
        RestoreEmoteStates();
        const std::string third = SnapshotEmoteVariables(&layer);
        if (first != second || second != third) {
            std::fprintf(stderr, "the snapshot changed on its way back:\n%s\n%s\n%s\n", first.c_str(), second.c_str(),
                         third.c_str());
            std::abort();
        }
    }
    ReleaseLayerEmote(&layer);
    FreeLayerEmoteBuffers(&layer);
    if (clearDriverLog) clearDriverLog();
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    return 0;
}
