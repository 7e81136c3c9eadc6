// The process entry: the single-instance scheme, start-up, the main loop, the optional frame
// thread, shutdown and the optional restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/instance_lock.h"

enum InstanceLockSlot { INSTANCE_LOCK_STARTUP = 0, INSTANCE_LOCK_PATH = 1, INSTANCE_LOCK_FOLDER = 2 };

extern PlatformInstanceLock g_instanceLocks[3];   // -1 when not held

// The whole process; returns the exit status (1 after a fatal report, else 0).
int RunEngineProcess(int argc, char** argv);

// Fills the path globals: the executable, the game folder (QUAVEN_GAME_DIR or the executable's
// folder), the instance names and the user's folders.
void InitSpecialPaths();
// The key of a game's locks and raise requests: its folder, or the executable when the game is
// appended to it, with every separator turned into ':'.
std::string GameInstanceKey(const char* exePath, const char* gameFolder, bool appended);
// The name of one slot's lock for a key (each slot has a lock file of its own).
std::string InstanceLockName(int slot, const char* key);
// Asks the running instance whose main window watches name to come to the front.
void ActivateExistingInstance(const char* name);
void ReleaseInstanceMutex(int slot);
void ReleaseInstanceMutexes();
// The folder lock of start-up: 0 held (the path lock is then released), -1 another instance
// runs here (it has been asked to come to the front).
int AcquireFolderInstanceLock();
// Starts a program with an argument vector (the restart passes the executable alone).
int RunProgram(const char* path);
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
// Ends the run through the normal quit path once QUAVEN_MAX_FRAMES frames have run.
void CheckFrameLimit();

// Writes the main window's current picture to QUAVEN_SCREENSHOT (when set). Returns true when
// a file was written; a picture that cannot be written is reported (fatal, so the run ends
// with status 1) and leaves no file behind.
bool WriteExitScreenshot();
// The same for a given BGRA picture (width x height, rows of width x 4 bytes); null: nothing.
bool WriteRequestedScreenshot(const uint8_t* picture, int32_t width, int32_t height);
// Replaces the file at path with a BGRA picture as PNG (8-bit RGBA), whole or not at all.
// False on failure, with its errno in *err when err is given.
bool WritePngFile(const char* path, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                  int* err = nullptr);

