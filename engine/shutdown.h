// Shutdown: stops the threads and releases what start-up and the game built, in a fixed order,
// from any prefix of start-up.
#pragma once

// Runs once after the main loop (or a failed start-up). Never reports an error.
void ShutdownEngine();
