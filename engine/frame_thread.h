// The optional frame thread: it runs the frame steps while the main thread handles window
// events and input, the two taking turns so that they never run at once.
#pragma once

void StartFrameThread();
void JoinFrameThread();
// The main thread's turn at window events and input (no frame step runs meanwhile), and its
// end; without a frame thread these do nothing.
void BeginWindowEventTurn();
void EndWindowEventTurn();
// In a frame that waits (a pause): gives the main thread a turn at window events and takes the
// frame's turn back. False once the run is ending.
bool YieldFrameTurn();
// Ends the run's frame thread, if one runs, before the main window goes: raises the quit flag
// (the thread ends at its next check) and joins it. Called on the frame thread itself it only
// raises the flag.
void StopFrameThread();
