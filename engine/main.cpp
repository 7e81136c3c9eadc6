// The process entry: everything lives in the engine library so tests can drive it in-process.
#include "engine/process_entry.h"

int main(int argc, char** argv) { return RunEngineProcess(argc, argv); }
