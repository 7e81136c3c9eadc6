// The millisecond clock and sleep. Time is a 32-bit millisecond count that wraps like the
// multimedia timer it stands for; always compare times by unsigned difference.
// Tests may switch to a driven clock: time then moves only when told, a sleep advances it
// at once and a timed wait ends once the clock is moved past its deadline, so pacing can be
// tested exactly and fast while the engine never asks which clock runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t PlatformTimeMs();

// Sleeps at least ms milliseconds (on a driven clock: advances it by ms and returns at once).
void PlatformSleepMs(uint32_t ms);

// Switches the clock to driven mode starting at startMs, or back to real time.
void SetDrivenClock(bool driven, uint32_t startMs = 0);

// The longest real wait that may pass before a timed wait looks at the clock again, given
// the milliseconds its deadline still lies ahead: all of them on the real clock; one on a
// driven clock, whose time moves without waking anyone.
uint32_t PlatformWaitSliceMs(uint32_t remainingMs);

// Waits on `signal` (`hold` locks its mutex) until ready() holds or ms milliseconds have
// passed on this clock, and answers ready(). A driven clock's time moves only when told, so
// there the deadline is driven time too: the wait ends when the clock has been moved past it.
template <class Ready>
bool PlatformWaitMs(std::condition_variable& signal, std::unique_lock<std::mutex>& hold, uint32_t ms, Ready ready) {
    const uint32_t start = PlatformTimeMs();
    while (!ready()) {
        const uint32_t passed = PlatformTimeMs() - start;
        if (passed >= ms) return false;
        signal.wait_for(hold, std::chrono::milliseconds(PlatformWaitSliceMs(ms - passed)));
    }
    return true;
}

// Advances a driven clock by ms (no effect on the real clock).
void AdvanceDrivenClock(uint32_t ms);

// Local wall-clock time for the date variables.
struct PlatformDateTime {
    int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
PlatformDateTime PlatformLocalTime();
