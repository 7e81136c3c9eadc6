// The clock's timed wait: on the real clock it ends when signalled or when its time has passed;
// on a driven clock its deadline is driven time, so only moving that clock ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace {

struct DrivenClock {
    explicit DrivenClock(uint32_t start) { SetDrivenClock(true, start); }
    ~DrivenClock() { SetDrivenClock(false); }
};

TEST(ClockWait, OnADrivenClockEndsWhenTheClockIsMovedPastItsDeadlineAndNotBefore) {
    DrivenClock clock(0xFFFFFFF0u);  // the deadline lies past the wrap
    std::mutex lock;
    std::condition_variable signal;
    std::unique_lock<std::mutex> hold(lock);
    int looks = 0;
    // Whoever moves the clock here is the condition itself: ten milliseconds a look.
    bool ready = PlatformWaitMs(signal, hold, 50, [&] {
        ++looks;
        AdvanceDrivenClock(10);
        return false;
    });
    EXPECT_FALSE(ready);
    EXPECT_EQ(PlatformTimeMs(), 0xFFFFFFF0u + 50u);  // the wait itself moved the clock not at all
    EXPECT_EQ(looks, 5);
}

TEST(ClockWait, AConditionThatAlreadyHoldsEndsTheWaitWithoutTime) {
    for (bool driven : {true, false}) {
        SCOPED_TRACE(driven ? "driven" : "real");
        SetDrivenClock(driven, 1000);
        std::mutex lock;
        std::condition_variable signal;
        std::unique_lock<std::mutex> hold(lock);
        const uint32_t before = PlatformTimeMs();
        EXPECT_TRUE(PlatformWaitMs(signal, hold, 60000, [] { return true; }));
        if (driven) {
            EXPECT_EQ(PlatformTimeMs(), before);
        }
        SetDrivenClock(false);
    }
}

TEST(ClockWait, OnTheRealClockASignalEndsTheWaitAndWithoutOneItsTimeDoes) {
    std::mutex lock;
    std::condition_variable signal;
    bool flag = false;
    std::thread signaller([&] {
        std::lock_guard<std::mutex> guard(lock);
        flag = true;
        signal.notify_one();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        // A minute is the deadline of a hang: the signal ends the wait long before.
        EXPECT_TRUE(PlatformWaitMs(signal, hold, 60000, [&] { return flag; }));
    }
    signaller.join();

    std::unique_lock<std::mutex> hold(lock);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlatformWaitMs(signal, hold, 30, [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

}  // namespace
