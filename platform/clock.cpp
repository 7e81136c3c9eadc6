// Real and driven clocks.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {
// Serves time from the steady clock or from a counter moved by hand, chosen at each call by one
// atomic flag that readings, sleeps and wait slices share. The calendar time ignores that flag and
// stays real.
std::atomic<bool> clockDriven{false};
std::atomic<uint32_t> drivenNow{0};

uint32_t RealNow() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, which makes the wrap: 4294967301 ms reads as 5.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

uint32_t PlatformTimeMs() { return clockDriven.load() ? drivenNow.load() : RealNow(); }

void PlatformSleepMs(uint32_t ms) {
    if (clockDriven.load()) {
        drivenNow.fetch_add(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetDrivenClock(bool driven, uint32_t startMs) {
    // Stored before the flag, so a thread that sees driven mode cannot read a counter from before
    // startMs.
    drivenNow.store(startMs);
    clockDriven.store(driven);
}

uint32_t PlatformWaitSliceMs(uint32_t remainingMs) { return clockDriven.load() ? 1 : remainingMs; }

void AdvanceDrivenClock(uint32_t ms) { drivenNow.fetch_add(ms); }

PlatformDateTime PlatformLocalTime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}
