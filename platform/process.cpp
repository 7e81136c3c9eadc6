// Process set-up, the working folder, and starting programs with posix_spawn and an argument
// vector.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

int PlatformStartProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    return rc == 0 ? static_cast<int>(pid) : -1;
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

std::atomic<uint8_t>* g_terminationFlag = nullptr;

void OnTerminationSignal(int) {
    if (g_terminationFlag) g_terminationFlag->store(1, std::memory_order_relaxed);
}

}  // namespace

void PlatformCatchTerminationSignals(std::atomic<uint8_t>* flag) {
    static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler may only store lock-free");
    g_terminationFlag = flag;
    struct sigaction action{};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESETHAND;  // a second signal ends a program that no longer answers
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}
void PlatformRaiseTerminationFlag() { OnTerminationSignal(0); }

void PlatformPrepareProcess() { ::signal(SIGXFSZ, SIG_IGN); }

bool PlatformSetWorkingFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }
