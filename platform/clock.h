// The millisecond clock and sleep. Time is a 32-bit millisecond count that wraps like the
// multimedia timer it stands for; always compare times by unsigned difference.
// Tests may switch to a driven clock: time then moves only when told, and a sleep advances it
// at once, so pacing can be tested exactly and fast.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t PlatformTimeMs();

// Sleeps at least ms milliseconds (on a driven clock: advances it by ms and returns at once).
void PlatformSleepMs(uint32_t ms);

// Switches the clock to driven mode starting at startMs, or back to real time.
void SetDrivenClock(bool driven, uint32_t startMs = 0);
bool IsClockDriven();

// Advances a driven clock by ms (no effect on the real clock).
void AdvanceDrivenClock(uint32_t ms);

// Local wall-clock time for the date variables.
struct PlatformDateTime {
    int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
PlatformDateTime PlatformLocalTime();
