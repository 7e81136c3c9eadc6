// The seams between subsystems: every record of callouts a lower subsystem declares for what it
// needs from above is filled here, in one place, so that the whole wiring of the engine reads
// from one function and an entry nobody filled is found at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Fills every callout record (error reports, interpreter, image, sound, windows, the frame step,
// media, presentation, the shell's quit path, the system variables, the message output's layer
// and keys). Safe to call again. Returns the name of the first entry left null
// ("ScriptCallouts.pumpMessages"), or null when all are filled; debug builds stop the program
// on a missing entry instead of returning, naming it.
const char* ConnectSubsystems();

// The name of the first null entry among all callout records, or null when all are filled.
const char* FindUnfilledSeamEntry();

// The checker behind it, for one record of function pointers and the names of its entries in
// their order ("Record.entry"): the first null entry's name, or null. The record may hold
// nothing but function pointers, and every one must be named: a record that grows an entry
// without a name here fails to compile.
template <class Record, size_t N>
const char* FirstUnfilledEntry(const Record& record, const char* const (&names)[N]) {
    using Entry = void (*)();
    static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>);
    static_assert(sizeof(Record) == N * sizeof(Entry), "every entry of a callout record is named");
    Entry entries[N];
    std::memcpy(entries, &record, sizeof entries);
    for (size_t i = 0; i < N; ++i)
        if (!entries[i]) return names[i];
    return nullptr;
}

// The window callout of a resize: the window sizing, then for the main window the Flash window
// and the movie picture scaled with it.
void FollowGameWindowSize(int window);

// The interpreter's entries, exposed for the tests of the pause: whether the main window has
// the focus, and the window-event pump of the pause gate (false once the program must stop).
bool MainWindowHasFocus();
bool PumpEventsWhilePaused();
// The message output's key reading: the input record's hold counter of a key code (0 outside
// the table).
int64_t ReadKeyHoldFrames(int32_t code);
