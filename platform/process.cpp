// Process set-up, the working folder, and starting programs with posix_spawn and an argument
// vector.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

// The signals the engine ignores for itself (PlatformPrepareProcess). An ignored signal stays
// ignored across exec, so a started program is given the default handling back: a shell
// pipeline in it must still end when its reader does.
constexpr int SIGNALS_IGNORED_BY_THE_ENGINE[] = {SIGPIPE, SIGXFSZ};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : SIGNALS_IGNORED_BY_THE_ENGINE) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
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

}  // namespace

int PlatformStartProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = ArgumentVector(argv);
    SpawnAttributes spawn;
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], nullptr, &spawn.attributes, args.data(), environ);
    return rc == 0 ? static_cast<int>(pid) : -1;
}

std::optional<PlatformProgramOutput> PlatformRunCapturing(const std::vector<std::string>& argv, size_t maxBytes,
                                                          bool quietErrors) {
    if (argv.empty() || argv[0].empty()) return std::nullopt;
    const std::string program = PlatformFindProgram(argv[0]);
    if (program.empty()) return std::nullopt;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = ArgumentVector(argv);
    SpawnAttributes spawn;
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
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.text.size() < maxBytes) result.text.append(buffer, std::min(static_cast<size_t>(n), maxBytes - result.text.size()));
    }
    close(out[0]);
    result.status = PlatformWaitProgram(pid);
    return result;
}

int PlatformWaitProgram(int processId) {
    if (processId <= 0) return -1;
    int status = 0;
    while (waitpid(processId, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    kill(processId, SIGTERM);
    PlatformWaitProgram(processId);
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

void OnTerminationSignal(int) {
    if (terminationFlag) terminationFlag->store(1, std::memory_order_relaxed);
}

}  // namespace

void PlatformCatchTerminationSignals(std::atomic<uint8_t>* flag) {
    static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler may only store lock-free");
    terminationFlag = flag;
    struct sigaction action{};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESETHAND;  // a second signal ends a program that no longer answers
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}
void PlatformRaiseTerminationFlag() { OnTerminationSignal(0); }

void PlatformPrepareProcess() {
    for (int sig : SIGNALS_IGNORED_BY_THE_ENGINE) ::signal(sig, SIG_IGN);
}

bool PlatformSetWorkingFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }
