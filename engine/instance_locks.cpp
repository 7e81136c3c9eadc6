// The single-instance scheme: the three locks of a game, how a start takes them, and how a
// second start of a running game hands over to the first.
#include "engine/instance_locks.h"

#include <cstdio>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text_codec.h"

namespace {

// The locks this process holds, by slot; -1 when not held.
PlatformInstanceLock instanceLocks[3] = {-1, -1, -1};

// A start of the same game waits this long for another start to pass the start-up lock.
constexpr uint32_t STARTUP_LOCK_WAIT_MS = 10000;

// Why a folder, link or file of the lock place cannot be used, as the report's second line says
// it (Shift-JIS).
std::string LockFaultCause(const InstanceLockFault& fault) {
    char text[256];
    switch (fault.cause) {
        case INSTANCE_LOCK_FAULT_OWNER:
            std::snprintf(text, sizeof text, "他のユーザー（uid %u）のものであるため", fault.owner);
            break;
        case INSTANCE_LOCK_FAULT_OTHERS_WRITE:
            std::snprintf(text, sizeof text, "他のユーザーが書き込める（モード %04o）ため", fault.mode);
            break;
        case INSTANCE_LOCK_FAULT_GROUP_WRITE:
            std::snprintf(text, sizeof text, "グループの他のユーザーが書き込める（モード %04o）ため", fault.mode);
            break;
        case INSTANCE_LOCK_FAULT_LINK:
            std::snprintf(text, sizeof text, "他のユーザーが書き込める場所（モード %04o）へのリンクであるため", fault.mode);
            break;
        default:
            std::snprintf(text, sizeof text, "通常のファイルではない（リンク、フォルダなど）ため");
            break;
    }
    return Utf8ToCp932(text);
}

LockResult TakeInstanceLock(int slot, const char* key) {
    bool held = false;
    std::string name = InstanceLockName(slot, key);
    InstanceLockFault fault;
    instanceLocks[slot] = PlatformAcquireInstanceLock(name.c_str(), &held, &fault);
    if (instanceLocks[slot] >= 0) return LockResult::TAKEN;
    if (held) return LockResult::HELD;
    // The report names the folder, link or file at fault, which is not always the lock file,
    // and what another user could do with it.
    if (fault.cause == INSTANCE_LOCK_FAULT_NOT_MADE || fault.cause == INSTANCE_LOCK_FAULT_NONE)
        ReportErrorFmt(ERR_LOCK_NOT_MADE, 1, Utf8ToCp932(fault.path));
    else
        ReportErrorFmt(ERR_LOCK_NOT_OWN, 1, Utf8ToCp932(fault.path), LockFaultCause(fault));
    return LockResult::FAILED;
}

// The start-up lock is held only for the moment between taking it and taking the game lock,
// so a start of the same game waits for it instead of giving up; one that waits in vain has
// failed. A termination signal during the wait is the user's quit: the start ends at once, with
// nothing taken and nothing reported.
LockResult WaitForStartupLock() {
    const uint32_t began = PlatformTimeMs();
    LockResult r = TakeInstanceLock(INSTANCE_LOCK_STARTUP, GamePathsView().instanceName);
    if (r == LockResult::HELD)
        std::fprintf(stderr, "quaven: another start of the game %s is under way; waiting for it\n", GamePathsView().instanceName);
    while (r == LockResult::HELD && PlatformTimeMs() - began < STARTUP_LOCK_WAIT_MS) {
        if (PlatformTerminationRequested()) return LockResult::ENDED;
        PlatformSleepMs(5);
        r = TakeInstanceLock(INSTANCE_LOCK_STARTUP, GamePathsView().instanceName);
    }
    if (r != LockResult::HELD) return r;
    if (PlatformTerminationRequested()) return LockResult::ENDED;
    ReportErrorFmt(ERR_STARTUP_LOCK_WAIT, 1, GamePathsView().instanceName, STARTUP_LOCK_WAIT_MS / 1000);
    return LockResult::FAILED;
}

void RefuseSecondStart() {
    std::fprintf(stderr, "quaven: the game %s is already running; it was asked to come to the front\n", GamePathsView().instanceName);
    ActivateExistingInstance(GamePathsView().instanceName);
    ReleaseInstanceMutexes();
}

// A lock that was not taken: a second start hands over to the first; either way nothing of
// this start's locks stays held.
LockResult GiveUpLocks(LockResult r) {
    if (r == LockResult::HELD) RefuseSecondStart();
    else ReleaseInstanceMutexes();
    return r;
}

std::string InstanceNameOf(const char* path) {
    std::string s = path;
    for (char& c : s)
        if (c == '/') c = ':';
    return s;
}

}  // namespace

std::string GameInstanceKey(const char* exePath, const char* gameFolder, bool appended) {
    return InstanceNameOf(appended ? exePath : gameFolder);
}

std::string InstanceLockName(int slot, const char* key) {
    // One key names three locks: each slot has its own file.
    static const char* const PREFIX[3] = {"quaven1|", "game|", "folder|"};
    return std::string(PREFIX[slot >= 0 && slot < 3 ? slot : 0]) + key;
}

void ActivateExistingInstance(const char* name) { PlatformRequestRaise(name); }

void ReleaseInstanceMutex(int slot) {
    if (instanceLocks[slot] < 0) return;
    PlatformReleaseInstanceLock(instanceLocks[slot]);
    instanceLocks[slot] = -1;
}

void ReleaseInstanceMutexes() {
    for (int slot = 0; slot < 3; ++slot) ReleaseInstanceMutex(slot);
}

LockResult TakeStartupLocks() {
    const LockResult startup = WaitForStartupLock();
    if (startup == LockResult::ENDED) return GiveUpLocks(LockResult::ENDED);
    if (startup != LockResult::TAKEN) return GiveUpLocks(LockResult::FAILED);
    const LockResult game = TakeInstanceLock(INSTANCE_LOCK_PATH, GamePathsView().instanceName);
    if (game != LockResult::TAKEN) return GiveUpLocks(game);
    ReleaseInstanceMutex(INSTANCE_LOCK_STARTUP);
    return LockResult::TAKEN;
}

LockResult AcquireFolderInstanceLock() {
    const LockResult r = TakeInstanceLock(INSTANCE_LOCK_FOLDER, GamePathsView().folderInstanceName);
    if (r != LockResult::TAKEN) return GiveUpLocks(r);
    ReleaseInstanceMutex(INSTANCE_LOCK_PATH);
    return LockResult::TAKEN;
}
