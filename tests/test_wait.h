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

// A child process the test started, killed and reaped when the test leaves its scope on any
// path (a failed assertion included) unless the test saw it end. A child leading a process
// group of its own (StartInBackground) takes the rest of its group with it: the processes it
// forked never outlive the test.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ <= 0) return;
        if (getpgid(pid_) == pid_ || reaped_) kill(-pid_, SIGKILL);
        if (reaped_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t Id() const { return pid_; }
    // True once the process has ended (it is reaped then; Wait gives its status).
    bool Ended() {
        if (reaped_) return true;
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
        Record(status);
        return true;
    }
    // Its exit status, -2 when a signal ended it, -1 when it did not end by the deadline (it is
    // then killed).
    int Wait(double seconds = 30.0) {
        if (!reaped_ && pid_ > 0) {
            status_ = WaitForExit(pid_, seconds);
            reaped_ = true;
        }
        return status_;
    }

private:
    void Record(int status) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        reaped_ = true;
    }
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};
