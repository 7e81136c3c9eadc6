// The seams between subsystems: every record of callouts a lower subsystem declares for what it
// needs from above is filled here, in one place, so that the whole wiring of the engine reads
// from one function and an entry nobody filled is found at start-up.
#pragma once

// Fills every callout record (error reports, interpreter, image, sound, windows). Safe to call again.
// Returns the name of the first entry left null ("ScriptCallouts.pumpMessages"), or null when
// all are filled; debug builds stop the program on a missing entry instead of returning.
const char* ConnectSubsystems();

// The name of the first null entry among all callout records, or null when all are filled.
const char* FindUnfilledSeamEntry();

// The window callout of a resize: the window sizing, then for the main window the Flash window
// and the movie picture scaled with it.
void FollowGameWindowSize(int window);

// The interpreter's entries, exposed for the tests of the pause: whether the main window has
// the focus, and the window-event pump of the pause gate (false once the program must stop).
bool MainWindowHasFocus();
bool PumpEventsWhilePaused();
