// The shell's quit path: how a run is asked to end, whoever asks. Subsystems reach it through
// the shell callouts (RequestQuit in base/engine_state.h).
#pragma once

// Raises the quit flag and closes the main window without asking; the window's end stops the
// main loop.
void QuitThroughMainWindow();
// Ends the run through the quit path once QUAVEN_MAX_FRAMES frames have run.
void CheckFrameLimit();
