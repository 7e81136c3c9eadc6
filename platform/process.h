// The engine process: how it is set up at start, its working folder, and starting programs.
// Programs are always started with an argument vector, never through a shell, so no argument is
// ever interpreted as shell syntax.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Starts argv[0] (searched on PATH when it holds no '/') with the given arguments, in the
// current folder and environment, without waiting for it. Returns the process id, or -1 when
// the program could not be started.
int PlatformStartProgram(const std::vector<std::string>& argv);
// A program's exit status (-1: it did not exit normally) and what it wrote to standard output.
struct PlatformProgramOutput {
    int status = -1;
    std::string text;
    bool endedByTermination = false;  // the run is ending: the program was ended, not answered
};
// Runs argv as PlatformStartProgram does, with its standard output on a pipe (standard error
// discarded when quietErrors), keeps at most maxBytes of the output (the rest is read and
// dropped, so the program never blocks on a full pipe) and waits for it to end. nullopt when
// it could not be started. With endOnTermination (a dialog the player answers) the wait also
// ends when the run is asked to end (PlatformTerminationRequested), whether the program is still
// writing or has closed its output and not yet ended: the program is ended and collected, and
// the result says endedByTermination; once the run is ending such a program is not started at
// all. idle, when given, runs on the calling thread about every
// PLATFORM_IDLE_SLICE_MS while the program runs (the owner of a dialog repaints what the dialog
// uncovers meanwhile).
constexpr int PLATFORM_IDLE_SLICE_MS = 25;
std::optional<PlatformProgramOutput> PlatformRunCapturing(const std::vector<std::string>& argv, size_t maxBytes,
                                                          bool quietErrors, bool endOnTermination = false,
                                                          const std::function<void()>& idle = {});
// Asks a helper program whose output is an answer the engine wants (the desktop's queries) as
// PlatformRunCapturing does with endOnTermination and standard error discarded, with its
// standard input on /dev/null and leading a process group of its own: a helper that is a shell
// script hangs mostly in a program it runs, not in itself. When the run is asked to end while
// it runs, the answer is given up (endedByTermination) and the helper is ended with its whole
// group (SIGTERM; once the helper has gone, or after 2 s, SIGKILL to what is left of the group)
// and collected; once the run is ending no helper is started.
std::optional<PlatformProgramOutput> PlatformAskHelper(const std::vector<std::string>& argv, size_t maxBytes);
// Starts a program that is the user's rather than the engine's (a file opened with its
// application) as PlatformStartProgram does, in a session of its own: a signal a terminal sends
// to the engine's process group (Ctrl-C, a hang-up) does not reach it, and it outlives the run.
// Its process id, or -1.
int PlatformStartUserProgram(const std::vector<std::string>& argv);
// Gives up a started program that nobody will wait for (a document's viewer, an editor): it is
// collected whenever it ends, so a long run that opens many keeps no zombie of any.
void PlatformLeaveProgram(int processId);
// Waits for a started program to end; returns its exit status (-1 on failure).
int PlatformWaitProgram(int processId);
// What ended PlatformAwaitProgram.
enum class ProgramWait { ENDED, TERMINATION, TIME_UP };
// The one wait for a started program that a termination signal ends: waits until the program
// ends (ENDED, collected, its exit status in *status, -1 when it did not exit normally), the run
// is asked to end (TERMINATION, PlatformTerminationRequested: the program is left running and
// not collected; when the run exits, whoever adopts it collects it), or timeoutMs passes
// (TIME_UP; a negative timeoutMs has no limit), whichever comes first. The program's end and the
// termination descriptor are watched in one poll, so either ends the wait at once.
ProgramWait PlatformAwaitProgram(int processId, int timeoutMs, int* status);
// Looks without waiting whether a started program has ended: true once it has (its exit status,
// -1 when it did not exit normally, in *status), false while it runs.
bool PlatformProgramEnded(int processId, int* status);
// Ends a started program that is still running (SIGTERM, then SIGKILL when it has not gone
// within 2 s: a program that ignores the request must not hold the run) and collects it.
void PlatformEndProgram(int processId);
// Finds an executable by name on PATH (a name with '/' is checked as it stands); empty when none.
std::string PlatformFindProgram(const std::string& name);
// Makes the first SIGTERM, SIGINT or SIGHUP store 1 in *flag instead of ending the process, so
// the program ends through its normal quit path; a second one ends it as by default.
void PlatformCatchTerminationSignals(std::atomic<uint8_t>* flag);
// Stores 1 in that flag as a first termination signal would (the display went away): the
// program ends through its normal quit path. Safe on any thread.
void PlatformRaiseTerminationFlag();
// True once a termination signal arrived (or the flag was raised as one would). The waits that
// only a player ends (message boxes, the text-input dialog, popup menus) give up then, so the
// run reaches its quit path with nobody at the screen.
bool PlatformTerminationRequested();
// A descriptor that turns readable once PlatformTerminationRequested holds and stays readable
// (for poll); -1 before PlatformCatchTerminationSignals.
int PlatformTerminationDescriptor();

// Sets up the process before anything else runs. A write past the file-size limit (ulimit -f)
// then fails with EFBIG like a full disk, instead of the signal ending the engine unreported
// with a half-written temporary file left behind; a write to a pipe or socket whose reader is
// gone (the X server ended, standard error read by a program that quit) fails with EPIPE
// instead of ending the game without a word. Programs the engine starts get the default
// handling of both signals back.
void PlatformPrepareProcess();
// Makes folder (a native path) the working folder. False when it cannot be entered.
bool PlatformSetWorkingFolder(const std::string& folder);
