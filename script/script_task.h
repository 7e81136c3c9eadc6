// Script tasks, compiled script bodies and the scheduler. A task is a leaf of the task tree
// whose payload is a ScriptTask; each script pass runs every runnable task until one of its
// instruction handlers yields. This header also holds the execution context that command
// handlers read (the running task, its node and the running instruction).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_tree.h"
#include "script/expression.h"

constexpr int TASK_STACK_SIZE = 64;      // records per stack; 63 may be open at a time
constexpr int TASK_PARAM_COUNT = 16;

// A command handler takes the call being run (script/dispatch.h).
struct CommandCall;
using CommandHandler = int32_t (*)(CommandCall& call);

// One compiled argument descriptor, decoded from its 12 bytes.
struct ArgDescriptor {
    uint8_t id = 0;
    uint8_t spare = 0;
    uint8_t kind = 0;       // evaluator kind 1 to 4
    uint8_t op = 0;         // assignment operator
    uint32_t length = 0;    // expression length, or a jump target of a flow command
    uint32_t offset = 0;    // expression offset in the expression section
    int32_t label = -1;     // constant GOTO/GOSUB label resolved at load, else -1
    // The expression decoded at load (when it lies inside the section and every item is
    // whole); an expression not decoded runs from its bytes.
    bool decoded = false;
    uint32_t itemCount = 0;
    const ExprItem* items = nullptr;
};

// The first two 32-bit words of a descriptor as compiled (the message-end command keeps them).
inline uint32_t DescriptorWord0(const ArgDescriptor& d) {
    return uint32_t(d.id) | (uint32_t(d.spare) << 8) | (uint32_t(d.kind) << 16) | (uint32_t(d.op) << 24);
}

// One item of a quick expression: an integer constant (its opcode is a constant's), element 0
// of a user variable (EXPR_OP_VAR), or an integer operator on the two values below it.
struct QuickItem {
    int64_t constant = 0;
    int32_t var = -1;
    uint8_t op = 0;
};
constexpr uint32_t QUICK_ITEMS_MAX = 7;

// What the quick handler of an instruction needs, taken from its descriptors when the body is
// loaded (SpecialiseInstructions): an integer expression of constants, user variables and
// integer operators, whose shape was checked then so that it runs without stack checks; the
// assigned variable of an assignment; the jumps of an IF.
struct QuickOperands {
    const QuickItem* items = nullptr;  // the value assigned, or the IF's condition
    uint8_t itemCount = 0;             // 0: not of that shape (the general evaluation runs)
    uint8_t assign = 0;                // assignment operator
    bool skipEndIf = false;            // IF: a false condition lands on a plain END-IF
    int32_t target = -1;               // the assigned variable
    int32_t falseTarget = 0;           // IF: where a false condition goes (inside the body)
    int32_t endPos = 0;                // IF: its END-IF
};

// Not copyable: the descriptors point into the body's own decoded items (a move keeps them).
struct ScriptBody {
    ScriptBody() = default;
    ScriptBody(const ScriptBody&) = delete;
    ScriptBody& operator=(const ScriptBody&) = delete;
    ScriptBody(ScriptBody&&) = default;
    ScriptBody& operator=(ScriptBody&&) = default;

    int32_t count = 0;                          // instructions
    std::vector<uint8_t> image;                 // the file, sections unscrambled in place
    std::array<std::vector<CommandHandler>, 2> handlers;  // row 0 the pause gate, row 1 the command
    std::vector<uint8_t> codes;                 // command code of each instruction
    std::vector<uint8_t> perCounts;             // GOSUB parameters / RETURN values
    std::vector<uint8_t> argCounts;
    std::vector<uint32_t> firstDescriptor;      // index into descriptors
    std::vector<ArgDescriptor> descriptors;
    std::vector<ExprItem> exprItems;            // the decoded expressions of the descriptors
    const uint8_t* exprBase = nullptr;          // expression section
    uint32_t exprSize = 0;
    std::vector<int32_t> lines;                 // source line of each instruction
    std::vector<QuickOperands> quick;           // by instruction, filled for quick handlers
    std::vector<QuickItem> quickItems;          // the items they point into
};

struct IfRecord {
    int32_t loopDepth = 0;
    int32_t ifPos = 0;
    int32_t endPos = 0;
};

struct LoopRecord {
    int32_t ifDepth = 0;
    int32_t start = 0;
    int32_t end = 0;
    int64_t counter = 0;
    int64_t limit = 0;
};

struct CallValues {
    int64_t ints[TASK_PARAM_COUNT] = {};
    double reals[TASK_PARAM_COUNT] = {};
    std::string strings[TASK_PARAM_COUNT];
    uint8_t count = 0;
    uint8_t given[TASK_PARAM_COUNT] = {};
};

struct CallFrame {
    // Filled when this level calls a subroutine.
    int32_t ifDepth = 0;
    int32_t loopDepth = 0;
    int32_t returnPos = 0;
    uint16_t scriptFile = 0;
    int32_t line = 0;
    CallValues params;    // received by this level from the GOSUB that entered it
    CallValues returned;  // given back to this level by the RETURN of the level above
};

struct ScriptTask {
    int64_t lastPass = -1;
    uint8_t isSystem = 0;
    uint8_t messagePrinting = 0;
    uint32_t messageEndWords[2] = {};
    uint8_t runnable[2] = {1, 1};
    int32_t waitFrames = 0;
    uint32_t waitUntil = 0;
    uint8_t waitingForTime = 0;   // a wait-until is pending (0 is a valid clock value)
    int32_t pc = 0;
    ScriptBody* body = nullptr;
    uint16_t scriptFile = 0;
    int32_t ifDepth = 0;
    IfRecord ifs[TASK_STACK_SIZE];
    int32_t callDepth = 0;
    std::unique_ptr<CallFrame> frames[TASK_STACK_SIZE];
    int32_t loopDepth = 0;
    LoopRecord loops[TASK_STACK_SIZE];
    int64_t startInts[TASK_PARAM_COUNT] = {};
    double startReals[TASK_PARAM_COUNT] = {};
    std::string startStrings[TASK_PARAM_COUNT];
};

// The call frame of level k, allocated on first use (null only when out of memory).
CallFrame* TaskFrame(ScriptTask* task, int k);

// ---- Interpreter state -------------------------------------------------------------------

// Everything the interpreter keeps between instructions and passes, in one record with one
// reset: the execution context (valid while a handler runs), the pass counters the frame step
// advances, the pause state, the script timers and the engine switches a script sets.
struct ScriptState {
    // Execution context.
    ScriptTask* curTask = nullptr;     // the task being run
    ObjectNode* curTaskNode = nullptr; // its node in the task tree
    int32_t curCommandPos = 0;         // the running instruction (the counter already points past it)
    uint8_t handlerYield = 0;          // low 8 bits of the last handler's result
    uint64_t debugCommandCount = 0;    // instructions run, counted in developer mode
    uint8_t cornerBits = 0;            // desktop corners the cursor was seen in (developer mode)
    // The pass number, and a request for another pass in the same frame (set by the task start
    // command).
    int64_t scriptTick = 0;
    int32_t rerunScripts = 0;
    // Pause state: paused while the main window is inactive, unless run-while-inactive is set.
    std::atomic<uint8_t> pausedByte{0};        // the sound thread reads it
    std::atomic<uint8_t> runWhileInactive{1};  // the sound thread reads it
    // The system may not start the screen saver (the settings command's switch; start-up blocks
    // it until a script lets it start).
    uint8_t blockScreenSaver = 1;
    uint32_t pauseStartTime = 0;
    uint32_t timerStart[4] = {};       // when each script timer started (timer value: now - start)
    uint8_t timerRunning[4] = {1, 1, 1, 1};
    uint32_t timerStopTime[4] = {};    // when each stopped timer was stopped
    // The engine switches a script sets (a command stores its arguments here by number); all 1
    // at start-up.
    uint8_t engineSwitches[128] = {};
    // The expression evaluator's stacks and pool.
    ExprEvaluator eval;
};
extern ScriptState g_script;

// Puts g_script back to its start-up state: no task running, pass 0, not paused, every timer
// running from now, every engine switch 1.
void ResetScriptState();

// ---- What the other folders use of the interpreter state ---------------------------------

// The task being run (null outside a handler).
inline ScriptTask* CurrentTask() { return g_script.curTask; }
// Engine switch n (0..127) as the scripts left it; false outside the table.
inline bool EngineSwitchOn(int n) { return n >= 0 && n < 128 && g_script.engineSwitches[n] != 0; }
// The settings command's switches: the screen-saver block and running while inactive.
inline bool ScreenSaverBlocked() { return g_script.blockScreenSaver != 0; }
inline void SetScreenSaverBlock(uint8_t block) { g_script.blockScreenSaver = block; }
inline void SetRunWhileInactive(uint8_t run) { g_script.runWhileInactive = run; }
// Script timer k (0..3): stops it (running 0) or lets it run on from where it stopped
// (running 1) at now; any other value, or a timer already so, changes nothing.
void SetScriptTimerRunning(int k, int running, uint32_t now);
// The value of script timer k at now (0 outside 0..3).
uint32_t ScriptTimerValue(int k, uint32_t now);
// Every script timer starts again from now (start-up).
void RestartScriptTimers(uint32_t now);
// The frame step's passes: back to pass 0, one pass begun, and whether a command asked for
// another pass in the same frame.
void ResetScriptPasses();
void BeginScriptPass();
inline bool ScriptRerunAsked() { return g_script.rerunScripts != 0; }

// The descriptors of instruction position of task's body and its count (null and 0 outside).
inline const ArgDescriptor* InstructionDescriptors(const ScriptTask* t, int32_t position, int* count) {
    *count = 0;
    if (!t || !t->body || position < 0 || position >= t->body->count) return nullptr;
    const size_t pos = size_t(position);
    *count = t->body->argCounts[pos];
    if (*count == 0) return nullptr;
    return &t->body->descriptors[t->body->firstDescriptor[pos]];
}
// The descriptors of the running instruction and its count.
inline const ArgDescriptor* CurrentDescriptors(int* count) {
    return InstructionDescriptors(g_script.curTask, g_script.curCommandPos, count);
}
// Checks that an expression of the running task's body lies inside its section; reports
// ERR_SCRIPT_DAMAGED and returns null when not (the length is the descriptor's).
const uint8_t* ExpressionBytes(const ArgDescriptor& d);
// Reports a jump outside the running task's body (damage); -1.
int ReportBadJump();
// Moves the running task's counter to target after checking it against the body.
inline int JumpTo(int64_t target) {
    ScriptTask* t = g_script.curTask;
    if (!t || !t->body || target < 0 || target >= t->body->count) return ReportBadJump();
    t->pc = int32_t(target);
    return 0;
}

// ---- Pause state and timers -------------------------------------------------------------

// What the interpreter asks of the subsystems above it. The engine shell fills every entry at
// start-up; a test of the interpreter alone may leave an entry null, and each entry says what
// null means.
struct ScriptCallouts {
    // True while the main window has the focus (null: always).
    bool (*mainWindowActive)();
    // Handles the window events waiting now; false once the program must stop (null: nothing
    // to handle).
    bool (*pumpMessages)();
    // Advances the task's message output before the scheduler decides whether the task runs
    // (null: no output).
    void (*updateMessageOutput)(ScriptTask* task);
    // 1 while the E-mote driver is loaded, for the script-list query (null: 0).
    int (*emoteLoaded)();
    // The cursor's position on the desktop and the desktop's size, for developer mode's corner
    // check; false when the position cannot be read (null: never read, so never asked).
    bool (*cursorOnDesktop)(int32_t* x, int32_t* y, int32_t* desktopWidth, int32_t* desktopHeight);
    // Asks a yes/no question (Shift-JIS title and text) in a box owned by the main window and
    // waits for the answer; true on yes (null: never asked).
    bool (*askYesNo)(const char* title, const char* text);
};
extern ScriptCallouts g_scriptCallouts;

void UpdatePauseState();
void BeginPause();
void EndPause();

// ---- Scheduler ----------------------------------------------------------------------------

// In developer mode the cursor is looked at once every this many instructions; seen in all four
// corners of the desktop (within DEVELOPER_CORNER_SIZE pixels of both edges) it asks whether to
// quit: a way out of a game that has taken the screen, the keyboard and the mouse.
constexpr uint64_t DEVELOPER_CORNER_PERIOD = 1024;
constexpr int32_t DEVELOPER_CORNER_SIZE = 9;
// Adds the corner the cursor is in now to the corners seen; once all four were seen they are
// forgotten and the quit question is asked (yes raises the quit flag).
void CheckDeveloperCorners();

// One pass over the children of node (the frame step passes TreeRoot(TREE_TASKS)). Returns 0.
int32_t RunScriptTasks(ObjectNode* node);

// Row 0 of every instruction: waits while the engine is paused, then runs the command.
int32_t DispatchWhenResumed(CommandCall& call);
// The handler of every slot without a command.
int32_t CmdUnknown(CommandCall& call);

// Allocates a ScriptTask for node (runnable, stacks empty) and attaches it; null on failure.
ScriptTask* CreateTaskPayload(ObjectNode* node);

// Ends a task: unlinks its node now and frees it after the running pass.
void EndTaskNode(ObjectNode* node);

// The payload constructor of the task tree, registered by InitScriptTables.
int AttachTaskTreePayload(ObjectNode* node, int isRoot);
