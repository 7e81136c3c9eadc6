// Process set-up, the working folder, and starting programs with posix_spawn and an argument
// vector.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// The signals the engine ignores for itself (PlatformPrepareProcess). An ignored signal stays
// ignored across exec, so a started program is given the default handling back: a shell
// pipeline in it must still end when its reader does.
constexpr int SIGNALS_IGNORED_BY_THE_ENGINE[] = {SIGPIPE, SIGXFSZ};

// Where a started program stands: in the engine's process group (a terminal's signal reaches it
// with the engine), leading a group of its own (a helper that the engine ends with everything it
// started), or in a session of its own (the player's program, which outlives the run).
enum class Standing { ENGINE_GROUP, OWN_GROUP, OWN_SESSION };

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    explicit SpawnAttributes(Standing standing = Standing::ENGINE_GROUP) {
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : SIGNALS_IGNORED_BY_THE_ENGINE) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (standing == Standing::OWN_SESSION) flags |= POSIX_SPAWN_SETSID;
        if (standing == Standing::OWN_GROUP) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        posix_spawnattr_setflags(&attributes, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// How long a dialog program ended because the run is ending has to go after SIGTERM before it
// is killed: a program that ignores the request must not hold the run.
constexpr uint32_t PROGRAM_END_GRACE_MS = 2000;
constexpr uint32_t PROGRAM_END_POLL_MS = 5;

// True once a started program has ended; it is not collected, so its process id (and the id
// of the group it leads) cannot name another process meanwhile.
bool HasEndedUncollected(pid_t pid) {
    siginfo_t info{};
    int r;
    do r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid != 0;
}

// Ends a started program (SIGTERM, then SIGKILL after graceMs) and collects it. A program that
// leads a group of its own is ended with its whole group: once it has gone (or the grace has
// passed) whatever of the group is left, the programs it started, is killed.
void EndWithin(pid_t pid, uint32_t graceMs, bool wholeGroup) {
    kill(wholeGroup ? -pid : pid, SIGTERM);
    bool ended = HasEndedUncollected(pid);
    for (uint32_t waited = 0; !ended && waited < graceMs; waited += PROGRAM_END_POLL_MS) {
        const timespec step{0, static_cast<long>(PROGRAM_END_POLL_MS) * 1000000L};
        nanosleep(&step, nullptr);
        ended = HasEndedUncollected(pid);
    }
    if (wholeGroup) kill(-pid, SIGKILL);
    else if (!ended) kill(pid, SIGKILL);
    PlatformWaitProgram(pid);
}

int StartProgram(const std::vector<std::string>& argv, Standing standing) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = ArgumentVector(argv);
    SpawnAttributes spawn(standing);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], nullptr, &spawn.attributes, args.data(), environ);
    return rc == 0 ? static_cast<int>(pid) : -1;
}

// PlatformRunCapturing, and a helper's run (PlatformAskHelper) with the helper leading a group of
// its own and its standard input on /dev/null.
std::optional<PlatformProgramOutput> RunCapturing(const std::vector<std::string>& argv, size_t maxBytes,
                                                  bool quietErrors, bool endOnTermination,
                                                  const std::function<void()>& idle, Standing standing) {
    if (argv.empty() || argv[0].empty()) return std::nullopt;
    if (endOnTermination && PlatformTerminationRequested()) {
        PlatformProgramOutput ended;
        ended.endedByTermination = true;
        return ended;
    }
    const std::string program = PlatformFindProgram(argv[0]);
    if (program.empty()) return std::nullopt;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Outside the terminal's foreground group a read of the terminal would stop the helper.
    if (standing == Standing::OWN_GROUP)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args = ArgumentVector(argv);
    SpawnAttributes spawn(standing);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &spawn.attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return std::nullopt;
    }
    PlatformProgramOutput result;
    char buffer[4096];
    const int wake = endOnTermination ? PlatformTerminationDescriptor() : -1;
    for (;;) {
        if (wake >= 0 || idle) {
            pollfd waits[2] = {{out[0], POLLIN, 0}, {wake, POLLIN, 0}};  // a negative descriptor is skipped
            const int ready = poll(waits, 2, idle ? PLATFORM_IDLE_SLICE_MS : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (waits[1].revents & POLLIN) {
                result.endedByTermination = true;
                break;
            }
            if (ready == 0 && idle) idle();
            if (!waits[0].revents) continue;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.text.size() < maxBytes) result.text.append(buffer, std::min(static_cast<size_t>(n), maxBytes - result.text.size()));
    }
    close(out[0]);
    // A program may close its output and still run: the wait for its end answers the run's end
    // as the reading did.
    if (!result.endedByTermination && endOnTermination &&
        PlatformAwaitProgram(pid, -1, &result.status) == ProgramWait::TERMINATION)
        result.endedByTermination = true;
    if (result.endedByTermination) {
        EndWithin(pid, PROGRAM_END_GRACE_MS, standing == Standing::OWN_GROUP);
        result.status = -1;
        result.text.clear();
    } else if (!endOnTermination) {
        result.status = PlatformWaitProgram(pid);
    }
    return result;
}

}  // namespace

int PlatformStartProgram(const std::vector<std::string>& argv) { return StartProgram(argv, Standing::ENGINE_GROUP); }

int PlatformStartUserProgram(const std::vector<std::string>& argv) { return StartProgram(argv, Standing::OWN_SESSION); }

std::optional<PlatformProgramOutput> PlatformRunCapturing(const std::vector<std::string>& argv, size_t maxBytes,
                                                          bool quietErrors, bool endOnTermination,
                                                          const std::function<void()>& idle) {
    return RunCapturing(argv, maxBytes, quietErrors, endOnTermination, idle, Standing::ENGINE_GROUP);
}

std::optional<PlatformProgramOutput> PlatformAskHelper(const std::vector<std::string>& argv, size_t maxBytes) {
    return RunCapturing(argv, maxBytes, true, true, {}, Standing::OWN_GROUP);
}

void PlatformLeaveProgram(int processId) {
    if (processId <= 0) return;
    // A thread of its own sleeps in the wait: the program ends when its user closes it, which
    // nothing in the run hears of. Without a thread to spare it stays a zombie until the run ends.
    try {
        std::thread([processId] {
            while (waitpid(processId, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

int PlatformWaitProgram(int processId) {
    if (processId <= 0) return -1;
    int status = 0;
    while (waitpid(processId, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramWait PlatformAwaitProgram(int processId, int timeoutMs, int* status) {
    if (status) *status = -1;
    if (processId <= 0) return ProgramWait::ENDED;
    const int wake = PlatformTerminationDescriptor();
    // A descriptor that turns readable when the program ends. The program is our child and not
    // yet collected, so its id cannot name another process meanwhile. Without one (an old
    // kernel, no descriptor left) the end is looked for between short polls of the wake alone.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, processId, 0));
    constexpr int FALLBACK_SLICE_MS = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    ProgramWait result = ProgramWait::TIME_UP;
    for (;;) {
        // The run's end first: a signal to the whole process group may end the program too, and
        // the wait is then ended by the signal, not answered by the program.
        if (PlatformTerminationRequested()) {
            result = ProgramWait::TERMINATION;
            break;
        }
        if (PlatformProgramEnded(processId, status)) {
            result = ProgramWait::ENDED;
            break;
        }
        int slice = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            slice = static_cast<int>(left.count());
        }
        if (ended < 0) slice = slice < 0 ? FALLBACK_SLICE_MS : std::min(slice, FALLBACK_SLICE_MS);
        pollfd waits[2] = {{wake, POLLIN, 0}, {ended, POLLIN, 0}};  // a negative descriptor is skipped
        if (poll(waits, 2, slice) < 0 && errno != EINTR) {
            // Nothing to sleep on: look again after a short pause rather than spin.
            const timespec step{0, static_cast<long>(FALLBACK_SLICE_MS) * 1000000L};
            nanosleep(&step, nullptr);
        }
    }
    if (ended >= 0) close(ended);
    return result;
}

bool PlatformProgramEnded(int processId, int* status) {
    if (processId <= 0) return true;
    int raw = 0;
    pid_t r;
    do r = waitpid(processId, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (status) *status = (r > 0 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return true;
}

void PlatformEndProgram(int processId) {
    if (processId <= 0) return;
    if (PlatformProgramEnded(processId, nullptr)) return;
    EndWithin(processId, PROGRAM_END_GRACE_MS, false);
}

std::string PlatformFindProgram(const std::string& name) {
    if (name.empty()) return {};
    auto executable = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir.push_back('.');
        std::string candidate = dir + "/" + name;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

std::atomic<uint8_t>* terminationFlag = nullptr;
// Set with the flag; the descriptor (an eventfd, never read) wakes the waits that poll it.
std::atomic<bool> terminationRequested{false};
std::atomic<int> terminationDescriptor{-1};
std::once_flag terminationDescriptorMade;

void MakeTerminationDescriptor() {
    std::call_once(terminationDescriptorMade, [] { terminationDescriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
}

void OnTerminationSignal(int) {
    // Only async-signal-safe steps: lock-free stores and a write.
    const int savedErrno = errno;
    if (terminationFlag) terminationFlag->store(1, std::memory_order_relaxed);
    terminationRequested.store(true);
    const int wake = terminationDescriptor.load();
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
    }
    errno = savedErrno;
}

}  // namespace

bool PlatformTerminationRequested() { return terminationRequested.load(); }

int PlatformTerminationDescriptor() {
    MakeTerminationDescriptor();
    return terminationDescriptor.load();
}

void PlatformCatchTerminationSignals(std::atomic<uint8_t>* flag) {
    static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler may only store lock-free");
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                  "a signal handler may only load and store lock-free");
    MakeTerminationDescriptor();
    terminationFlag = flag;
    struct sigaction action{};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESETHAND;  // a second signal ends a program that no longer answers
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}
void PlatformRaiseTerminationFlag() {
    MakeTerminationDescriptor();
    OnTerminationSignal(0);
}

void PlatformPrepareProcess() {
    for (int sig : SIGNALS_IGNORED_BY_THE_ENGINE) ::signal(sig, SIG_IGN);
}

bool PlatformSetWorkingFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }
