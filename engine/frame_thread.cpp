// The optional frame thread and the turns it takes with the main thread's handling of window
// events.
#include "engine/frame_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/engine_state.h"
#include "engine/frame.h"
#include "engine/quit.h"

namespace {

std::thread frameThread;

// With a frame thread, its frame steps and the main thread's handling of window events take
// turns: the events fill the input and window records (keys, buttons, focus, requests for the
// script) that a frame reads and clears, so the two never run at once. The main thread's turn
// comes first whenever it asks, and a frame waiting in a pause gives its turn up while it waits
// (YieldFrameTurn), so events keep flowing. A raised quit flag ends any wait for a turn.
struct FrameTurns {
    std::mutex lock;
    std::condition_variable changed;
    bool frameRunning = false;
    bool eventsRunning = false;
    bool eventsWanted = false;
};
FrameTurns turns;
thread_local bool t_onFrameThread = false;

// The frame thread's turn; false (no turn taken) once the run is ending.
bool BeginFrameTurn() {
    std::unique_lock<std::mutex> guard(turns.lock);
    turns.changed.wait(guard, [] {
        return (!turns.eventsRunning && !turns.eventsWanted) || QuitRequested();
    });
    if (QuitRequested()) return false;
    turns.frameRunning = true;
    return true;
}

void EndFrameTurn() {
    std::lock_guard<std::mutex> guard(turns.lock);
    turns.frameRunning = false;
    turns.changed.notify_all();
}

// Wakes every wait for a turn after the quit flag was raised.
void WakeTurnWaits() {
    std::lock_guard<std::mutex> guard(turns.lock);
    turns.changed.notify_all();
}

}  // namespace

void BeginWindowEventTurn() {
    if (!frameThread.joinable()) return;
    std::unique_lock<std::mutex> guard(turns.lock);
    turns.eventsWanted = true;
    turns.changed.wait(guard, [] { return !turns.frameRunning; });
    turns.eventsWanted = false;
    turns.eventsRunning = true;
}

void EndWindowEventTurn() {
    std::lock_guard<std::mutex> guard(turns.lock);
    if (!turns.eventsRunning) return;
    turns.eventsRunning = false;
    turns.changed.notify_all();
}

bool YieldFrameTurn() {
    if (!t_onFrameThread) return !QuitRequested();
    EndFrameTurn();
    if (BeginFrameTurn()) return true;
    // The run is ending: the frame goes on to its end without a turn, while the main thread
    // does nothing but wait for this thread (StopFrameThread, ShutdownEngine).
    return false;
}

void StartFrameThread() {
    frameThread = std::thread([] {
        t_onFrameThread = true;
        {
            std::lock_guard<std::recursive_mutex> guard(EngineLock());
            g_run.frameThreadState = 0;
        }
        for (;;) {
            if (!BeginFrameTurn()) break;
            const bool ended = StepFrame() != 0;
            EndFrameTurn();
            if (ended) break;
            CheckFrameLimit();
        }
        RequestQuit();
        std::lock_guard<std::recursive_mutex> guard(EngineLock());
        g_run.frameThreadState = 9;
    });
}

void JoinFrameThread() {
    if (frameThread.joinable()) frameThread.join();
}

void StopFrameThread() {
    if (!frameThread.joinable()) return;
    SetQuitRequested();
    WakeTurnWaits();
    if (!t_onFrameThread) frameThread.join();
}
