// Script tasks and the scheduler: the task payload, one script pass over the task tree, the
// pause gate in front of every instruction, and the bounds that keep a damaged body from
// running off its tables.
#include "script/script_task.h"

#include <cstring>
#include <new>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/clock.h"
#include "script/dispatch.h"
#include "script/project_files.h"

ScriptState g_script;

void SetScriptTimerRunning(int k, int running, uint32_t now) {
    if (k < 0 || k > 3) return;
    if (g_script.timerRunning[k] == 1 && running == 0) {
        g_script.timerRunning[k] = 0;
        g_script.timerStopTime[k] = now;
    } else if (g_script.timerRunning[k] == 0 && running == 1) {
        g_script.timerRunning[k] = 1;
        g_script.timerStart[k] += now - g_script.timerStopTime[k];
        g_script.timerStopTime[k] = 0;
    }
}

uint32_t ScriptTimerValue(int k, uint32_t now) {
    if (k < 0 || k > 3) return 0;
    const uint32_t end = g_script.timerRunning[k] ? now : g_script.timerStopTime[k];
    return end - g_script.timerStart[k];
}

void RestartScriptTimers(uint32_t now) {
    for (uint32_t& t : g_script.timerStart) t = now;
}

void ResetScriptPasses() {
    g_script.scriptTick = 0;
    g_script.rerunScripts = 0;
}

void BeginScriptPass() {
    g_script.rerunScripts = 0;
    g_script.scriptTick += 1;
}

void ResetScriptState() {
    g_script.curTask = nullptr;
    g_script.curTaskNode = nullptr;
    g_script.curCommandPos = 0;
    g_script.handlerYield = 0;
    g_script.debugCommandCount = 0;
    g_script.cornerBits = 0;
    g_script.scriptTick = 0;
    g_script.rerunScripts = 0;
    g_script.pausedByte = 0;
    g_script.runWhileInactive = 1;
    g_script.pauseStartTime = 0;
    for (uint8_t& running : g_script.timerRunning) running = 1;
    for (uint32_t& stopped : g_script.timerStopTime) stopped = 0;
    const uint32_t now = PlatformTimeMs();
    for (uint32_t& start : g_script.timerStart) start = now;
    std::memset(g_script.engineSwitches, 1, sizeof g_script.engineSwitches);
}

ScriptCallouts g_scriptCallouts;

// Tasks ended during a pass: unlinked at once, freed when the outermost pass is over, since
// the pass (and the handler that ended them) may still hold their records.
static std::vector<ObjectNode*> endedTasks;
static int passDepth = 0;

CallFrame* TaskFrame(ScriptTask* task, int k) {
    if (!task || k < 0 || k >= TASK_STACK_SIZE) return nullptr;
    if (!task->frames[k]) {
        task->frames[k].reset(new (std::nothrow) CallFrame());
        if (!task->frames[k]) ReportError(ERR_NO_MEMORY, 1);
    }
    return task->frames[k].get();
}

// The current task must not outlive its node: a report made after the tree is freed (at
// shutdown, or between projects) reads the current task for its script location.
static void FreeTaskPayload(void* p) {
    if (g_script.curTask == p) {
        g_script.curTask = nullptr;
        g_script.curTaskNode = nullptr;
    }
    delete static_cast<ScriptTask*>(p);
}

ScriptTask* CreateTaskPayload(ObjectNode* node) {
    if (!node) return nullptr;
    ScriptTask* t = new (std::nothrow) ScriptTask();
    if (!t) {
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    if (!TaskFrame(t, 0)) {
        delete t;
        return nullptr;
    }
    if (node->payload && node->payloadFree) node->payloadFree(node->payload);
    node->payload = t;
    node->payloadFree = FreeTaskPayload;
    return t;
}

int AttachTaskTreePayload(ObjectNode* node, int isRoot) {
    ScriptTask* t = CreateTaskPayload(node);
    if (!t) return -1;
    if (!isRoot && node->name && std::string(node->name) == "SYSTEM" && !node->isGroup) t->isSystem = 1;
    return 0;
}

void EndTaskNode(ObjectNode* node) {
    if (!node || !node->parent) return;
    UnlinkObjectNode(node);
    endedTasks.push_back(node);
}

const uint8_t* ExpressionBytes(const ArgDescriptor& d) {
    const ScriptBody* b = g_script.curTask ? g_script.curTask->body : nullptr;
    if (!b || uint64_t(d.offset) + d.length > b->exprSize) {
        ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
        return nullptr;
    }
    return b->exprBase + d.offset;
}

int ReportBadJump() {
    ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
    return -1;
}

void BeginPause() {
    g_script.pausedByte = 1;
    g_script.pauseStartTime = PlatformTimeMs();
}

void EndPause() {
    const uint32_t d = PlatformTimeMs() - g_script.pauseStartTime;
    for (int i = 0; i < 4; i++)
        if (g_script.timerRunning[i]) g_script.timerStart[i] += d;
    g_script.pausedByte = 0;
    g_script.pauseStartTime = 0;
}

void UpdatePauseState() {
    if (g_script.runWhileInactive) {
        g_script.pausedByte = 0;
        return;
    }
    const bool active = g_scriptCallouts.mainWindowActive ? g_scriptCallouts.mainWindowActive() : true;
    if (!active && !g_script.pausedByte) BeginPause();
    else if (active && g_script.pausedByte) EndPause();
}

int32_t CmdUnknown(CommandCall&) {
    ReportError(ERR_UNKNOWN_COMMAND, 1);
    return -1;
}

int32_t DispatchWhenResumed(CommandCall& call) {
    while (g_script.pausedByte == 1) {
        UpdatePauseState();
        if (g_scriptCallouts.pumpMessages && !g_scriptCallouts.pumpMessages()) return 1;
        if (QuitRequested()) return 1;
        if (g_script.pausedByte != 1) break;
        PlatformSleepMs(10);
    }
    ScriptTask* t = call.task;
    if (!t || !t->body || call.position < 0 || call.position >= t->body->count) return -1;
    return t->body->handlers[1][size_t(call.position)](call);
}

void CheckDeveloperCorners() {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!g_scriptCallouts.cursorOnDesktop || !g_scriptCallouts.cursorOnDesktop(&x, &y, &w, &h)) return;
    const int32_t edge = DEVELOPER_CORNER_SIZE - 1;  // 0..8 from the left or top edge
    uint8_t corner = 0;
    if (x <= edge && y <= edge) corner = 1;
    else if (x <= edge && y >= h - DEVELOPER_CORNER_SIZE) corner = 2;
    else if (x >= w - DEVELOPER_CORNER_SIZE && y <= edge) corner = 4;
    else if (x >= w - DEVELOPER_CORNER_SIZE && y >= h - DEVELOPER_CORNER_SIZE) corner = 8;
    g_script.cornerBits = uint8_t(g_script.cornerBits | corner);
    if (g_script.cornerBits != 15) return;
    // A "no" starts the round again: all four corners are needed before the next question.
    g_script.cornerBits = 0;
    if (g_scriptCallouts.askYesNo &&
        g_scriptCallouts.askYesNo(SjisText("[デバッグ機能]"),
                                  SjisText("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？")))
        SetQuitRequested();
}

// The calls handed to handlers are kept and reused (their text buffers stay allocated), one
// per nesting level in case a handler's work runs a script pass of its own.
static std::vector<std::unique_ptr<CommandCall>> calls;
static size_t turnDepth = 0;

// Runs one task until a handler yields. Per instruction only what can change between two
// instructions is checked: the end of the program, the task's counter against its body (a
// handler may jump or bind another body) and the pause gate; the last result is kept in a
// register and written once at the end, and outside developer mode the instruction count costs
// one test of a register.
static void RunTaskTurn(ScriptTask* t, ObjectNode* node) {
    if (calls.size() <= turnDepth) calls.push_back(std::make_unique<CommandCall>());
    CommandCall& call = *calls[turnDepth];
    turnDepth++;
    call.task = t;
    call.taskNode = node;
    g_script.handlerYield = 0;
    const bool counting = ProjectSettingsView().debugMode != 0;
    uint8_t yield = 0;
    while (!QuitRequested()) {
        const ScriptBody* body = t->body;
        const int32_t pos = t->pc;
        if (!body || uint32_t(pos) >= uint32_t(body->count)) {
            // A body ends every path with a flow or task command; running off it means the
            // body is damaged (or empty), and nothing past it may be executed.
            g_script.curCommandPos = pos;
            ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
            break;
        }
        t->pc = pos + 1;
        g_script.curCommandPos = pos;
        call.code = body->codes[size_t(pos)];
        call.position = pos;
        call.quick = body->quick.data() + pos;
        // The gate (row 0) only while paused with running-while-inactive off.
        const bool gated = g_script.pausedByte.load(std::memory_order_relaxed) != 0 &&
                           g_script.runWhileInactive.load(std::memory_order_relaxed) == 0;
        yield = uint8_t(body->handlers[gated ? 0 : 1][size_t(pos)](call));
        if (counting && ++g_script.debugCommandCount % DEVELOPER_CORNER_PERIOD == 0) CheckDeveloperCorners();
        if (yield) break;
    }
    g_script.handlerYield = yield;
    turnDepth--;
}

int32_t RunScriptTasks(ObjectNode* node) {
    if (!node) return 0;
    passDepth++;
    const int n = node->childCount;
    for (int k = n; k >= 1 && !QuitRequested(); k--) {
        ObjectNode* c = FindNthChild(node, k);
        if (!c) continue;
        ScriptTask* t = static_cast<ScriptTask*>(c->payload);
        if (!t || !t->runnable[0] || !t->runnable[1]) continue;
        if (c->isGroup) {
            RunScriptTasks(c);
            continue;
        }
        g_script.curTask = t;
        g_script.curTaskNode = c;
        if (t->lastPass == g_script.scriptTick) continue;
        t->lastPass = g_script.scriptTick;
        if (g_scriptCallouts.updateMessageOutput) g_scriptCallouts.updateMessageOutput(t);
        if (t->messagePrinting) continue;
        if (t->waitFrames > 0) t->waitFrames--;
        else t->waitFrames = 0;
        // Signed difference: a wake-up time just past the 32-bit wrap is still in the future.
        if (t->waitingForTime && int32_t(PlatformTimeMs() - t->waitUntil) >= 0) {
            t->waitingForTime = 0;
            t->waitUntil = 0;
        }
        if (t->waitFrames != 0 || t->waitingForTime) continue;
        RunTaskTurn(t, c);
    }
    if (--passDepth == 0 && !endedTasks.empty()) {
        for (ObjectNode* ended : endedTasks) {
            if (ended == g_script.curTaskNode) {
                g_script.curTaskNode = nullptr;
                g_script.curTask = nullptr;
            }
            FreeObjectNode(ended);
        }
        endedTasks.clear();
    }
    return 0;
}
