// The headless backend: no window ever appears. Windows are records with a picture in memory,
// the desktop is a fixed 1920 x 1080, events come only from tests, message boxes are answered
// by a policy and written to stderr, joysticks are whatever tests set.
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/backend.h"
#include "platform/text_codec.h"

namespace {

// Answers the backend's operations from plain variables in memory. Tests write events, cursor, box
// answer and joysticks through the Platform functions at the end; the operations in the table read
// them back when the engine calls. One mutex guards this shared state, so a test may inject from
// one thread while another polls. Message boxes also flow the other way, leaving a count and their
// last texts for tests to read.
std::mutex g_headlessLock;
std::deque<PlatformEvent> g_injected;
int32_t g_cursorX = 0, g_cursorY = 0;
int32_t g_boxAnswer = PLATFORM_BUTTON_NONE;
int32_t g_boxCount = 0;
std::string g_lastBoxTitle, g_lastBoxText;  // Shift-JIS, as the engine gave them
struct HeadlessJoystick {
    bool connected = false;
    PlatformJoystickState state;
};
HeadlessJoystick g_joysticks[PLATFORM_MAX_JOYSTICKS];

// The work area is 40 rows shorter than the screen, so centring and the full height give different
// results.
const PlatformDisplayInfo kDisplay{1920, 1080, 32, 60, {0, 0, 1920, 1040}};

// Takes its text by value, so the caller's string keeps its line breaks while the log gets one
// line per box.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

bool Start() { return true; }
void Stop() {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    // Only waiting events are dropped; the cursor, box answer, box count and joysticks keep their
    // values across a stop.
    g_injected.clear();
}
bool CreateWindow(PlatformWindow, PlatformWindowRecord* w, bool centre) {
    if (centre) {
        // An 800 x 600 window lands at 560, 220. One wider than the work area gets a negative x:
        // 2000 wide gives -40.
        w->x = kDisplay.workArea.x + (kDisplay.workArea.width - w->width) / 2;
        w->y = kDisplay.workArea.y + (kDisplay.workArea.height - w->height) / 2;
    }
    return true;
}
void DestroyWindow(PlatformWindowRecord*) {}
void ShowWindow(PlatformWindowRecord*, bool) {}
void RaiseWindow(PlatformWindow id, PlatformWindowRecord*) {
    // Outside checks see a raise through this line; nothing else of a headless window is visible.
    std::fprintf(stderr, "quaven-headless: window %d raised\n", id);
    std::fflush(stderr);
}
void ApplyNothing(PlatformWindowRecord*) {}
void CursorInWindow(const PlatformWindowRecord* w, int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    *x = g_cursorX - w->x;
    *y = g_cursorY - w->y;
}
PlatformDisplayInfo DisplayInfo() { return kDisplay; }
void ShowPicture(PlatformWindowRecord*, const PlatformRect&) {}
bool PollEvent(PlatformEvent* event) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    // An empty queue leaves *event untouched.
    if (g_injected.empty()) return false;
    *event = std::move(g_injected.front());
    g_injected.pop_front();
    return true;
}
int32_t MessageBox(PlatformWindowRecord*, const std::string& titleUtf8, const std::string& textUtf8,
                   const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon) {
    // The default button stands unless the loop below finds the set answer; defaultIndex is used
    // unchecked, so it must name one of the buttons.
    int32_t answer = buttons[defaultIndex].id;
    {
        std::lock_guard<std::mutex> guard(g_headlessLock);
        // The set answer counts only if this box offers that button: an answer absent from the
        // list falls back to the default.
        for (int32_t i = 0; i < count; ++i)
            if (g_boxAnswer != PLATFORM_BUTTON_NONE && buttons[i].id == g_boxAnswer) answer = g_boxAnswer;
        ++g_boxCount;
        // Kept in code page 932 for tests to compare, while the stderr line below stays UTF-8.
        g_lastBoxTitle = Utf8ToCp932(titleUtf8);
        g_lastBoxText = Utf8ToCp932(textUtf8);
    }
    std::fprintf(stderr, "quaven-headless: box [%s] %s -> %d\n", OneLine(titleUtf8).c_str(), OneLine(textUtf8).c_str(),
                 answer);
    std::fflush(stderr);
    return answer;
}
int32_t JoystickCount() {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    // This is the highest connected index plus one, not the number connected: with only joystick 2
    // connected it gives 3, so a loop over the count still reaches it.
    int32_t n = 0;
    for (int32_t i = 0; i < PLATFORM_MAX_JOYSTICKS; ++i)
        if (g_joysticks[i].connected) n = i + 1;
    return n;
}
bool ReadJoystick(int32_t index, PlatformJoystickState* state) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    // A gap below the count ends here, with *state unchanged. The index is not checked, so callers
    // keep it within 0 to PLATFORM_MAX_JOYSTICKS - 1.
    if (!g_joysticks[index].connected) return false;
    *state = g_joysticks[index].state;
    return true;
}

}  // namespace

// Filled by position, so the order must match PlatformBackendOps.
const PlatformBackendOps g_headlessBackend = {
    "headless", Start, Stop, CreateWindow, DestroyWindow, ShowWindow, RaiseWindow,
    ApplyNothing, ApplyNothing, ApplyNothing, ApplyNothing, CursorInWindow, DisplayInfo,
    ShowPicture, PollEvent, MessageBox, JoystickCount, ReadJoystick,
};

void PlatformInjectEvent(const PlatformEvent& event) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    g_injected.push_back(event);
}

void PlatformSetInjectedCursor(int32_t desktopX, int32_t desktopY) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    g_cursorX = desktopX;
    g_cursorY = desktopY;
}

void PlatformSetHeadlessBoxAnswer(int32_t buttonId) {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    // PLATFORM_BUTTON_NONE returns boxes to their default button.
    g_boxAnswer = buttonId;
}

int32_t PlatformHeadlessBoxCount() {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    return g_boxCount;
}

std::string PlatformHeadlessLastBoxTitle() {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    return g_lastBoxTitle;
}

std::string PlatformHeadlessLastBoxText() {
    std::lock_guard<std::mutex> guard(g_headlessLock);
    return g_lastBoxText;
}

void PlatformSetHeadlessJoystick(int32_t index, bool connected, const PlatformJoystickState& state) {
    if (index < 0 || index >= PLATFORM_MAX_JOYSTICKS) return;
    std::lock_guard<std::mutex> guard(g_headlessLock);
    g_joysticks[index].connected = connected;
    g_joysticks[index].state = state;
}
