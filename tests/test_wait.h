// Waiting in tests: every test that waits for another process, a window or a file waits for a
// condition with a deadline through these helpers, never for a fixed time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Checks done() until it holds or the deadline passes; true when it held. The short pause
// between checks only keeps the check from spinning a core; the condition decides.
template <class Done>
bool WaitUntil(Done done, double seconds = 30.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits for a child process to end; its exit status, -2 when a signal ended it, -1 when it did
// not end by the deadline (it is then killed).
inline int WaitForExit(pid_t pid, double seconds = 30.0) {
    int result = -1;
    WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid) return false;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            return true;
        },
        seconds);
    if (result == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return result;
}
