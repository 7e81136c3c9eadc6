// The process entry of the engine: single-instance scheme, start-up, main loop, shutdown and
// the optional restart. Returns the process exit status.
#pragma once

int RunEngineProcess(int argc, char** argv);
