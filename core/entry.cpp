// Process entry and main loop (first skeleton: start-up and the main loop arrive with the core).
#include "core/entry.h"

#include "core/engine_state.h"

void RequestQuit() { SetQuitRequested(); }

int RunEngineProcess(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return g_fatalErrorReported.load() ? 1 : 0;
}
