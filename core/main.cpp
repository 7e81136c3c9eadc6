// The process entry: everything lives in the engine library so tests can drive it in-process.
#include "core/entry.h"

int main(int argc, char** argv) { return RunEngineProcess(argc, argv); }
