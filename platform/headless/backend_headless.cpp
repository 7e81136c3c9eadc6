// The headless backend: no window ever appears. Windows are records with a picture in memory,
// the desktop is a fixed 1920 x 1080, events come only from tests, message boxes are answered
// by a policy and written to stderr, joysticks are whatever tests set. The one display offers a
// list of modes and remembers the mode it shows, so full screen behaves as on a real display.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/backend.h"
#include "platform/clipboard.h"
#include "platform/headless/headless_probes.h"
#include "platform/text_codec.h"
#include "platform/text_input.h"

namespace {

std::mutex headlessLock;
std::deque<PlatformEvent> injected;
int32_t cursorX = 0, cursorY = 0;
int32_t boxAnswer = PLATFORM_BUTTON_NONE;
int32_t boxCount = 0;
std::string lastBoxTitle, lastBoxText;  // Shift-JIS, as the engine gave them
struct HeadlessJoystick {
    bool connected = false;
    PlatformJoystickState state;
};
HeadlessJoystick joysticks[PLATFORM_MAX_JOYSTICKS];
// What the desktop was asked to do with each window since it was made (headless_probes.h).
struct DesktopAsked {
    int32_t raises = 0;
    int32_t flashes = 0;
    int32_t drags = 0;
    int32_t lastDragX = 0, lastDragY = 0;
};
// Kept by record: the window table's records stay where they are, one for each live handle.
std::map<const PlatformWindowRecord*, DesktopAsked> asked;

const PlatformDisplayInfo DISPLAY{1920, 1080, 32, 60, {0, 0, 1920, 1040}};
const PlatformDisplayMode DESKTOP_MODE{1920, 1080, 32, 60};
// Largest first, as display drivers list them; a few wide, a few 4:3, and 16-bit ones.
const PlatformDisplayMode DEFAULT_MODES[] = {
    {1920, 1080, 32, 60}, {1680, 1050, 32, 60}, {1600, 900, 32, 60}, {1366, 768, 32, 60}, {1280, 1024, 32, 60},
    {1280, 720, 32, 60},  {1152, 648, 16, 60},  {1024, 768, 32, 60}, {1024, 576, 32, 60}, {800, 600, 32, 60},
    {800, 600, 16, 60},   {640, 480, 32, 60},
};
std::vector<PlatformDisplayMode> displayModes(std::begin(DEFAULT_MODES), std::end(DEFAULT_MODES));
PlatformDisplayMode currentMode = DESKTOP_MODE;
bool refuseModeChange = false;

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

bool Start() { return true; }
void Stop() {
    std::lock_guard<std::mutex> guard(headlessLock);
    injected.clear();
    asked.clear();  // a stopped backend forgets its windows; handles start afresh
    displayModes.assign(std::begin(DEFAULT_MODES), std::end(DEFAULT_MODES));
    currentMode = DESKTOP_MODE;
    refuseModeChange = false;
}
bool CreateWindow(PlatformWindow, PlatformWindowRecord* w, bool centre) {
    {
        std::lock_guard<std::mutex> guard(headlessLock);
        asked.erase(w);  // a record used again holds a new window
    }
    if (centre) {
        w->x = DISPLAY.workArea.x + (DISPLAY.workArea.width - w->width) / 2;
        w->y = DISPLAY.workArea.y + (DISPLAY.workArea.height - w->height) / 2;
    }
    return true;
}
void DestroyWindow(PlatformWindowRecord* w) {
    // A window that dies in exclusive mode gives the display its desktop mode back.
    std::lock_guard<std::mutex> guard(headlessLock);
    if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) currentMode = DESKTOP_MODE;
}
void ShowWindow(PlatformWindowRecord*, bool) {}
void RaiseWindow(PlatformWindow id, PlatformWindowRecord* w) {
    {
        std::lock_guard<std::mutex> guard(headlessLock);
        ++asked[w].raises;
        if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) currentMode = w->fullScreenMode;
    }
    // Outside checks see a raise through this line; nothing else of a headless window is visible.
    std::fprintf(stderr, "quaven-headless: window %d raised\n", id);
    std::fflush(stderr);
}
void ApplyNothing(PlatformWindowRecord*) {}
void CursorInWindow(const PlatformWindowRecord* w, int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> guard(headlessLock);
    *x = cursorX - w->x;
    *y = cursorY - w->y;
}
bool CursorOnDesktop(int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> guard(headlessLock);
    *x = cursorX;
    *y = cursorY;
    return true;
}
PlatformDisplayInfo DisplayInfo() { return DISPLAY; }
void ShowPicture(PlatformWindowRecord*, const PlatformRect&) {}
bool PollEvent(PlatformEvent* event) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (injected.empty()) return false;
    *event = std::move(injected.front());
    injected.pop_front();
    // An exclusive-mode window that loses the focus is minimised and the desktop gets its own
    // mode back; coming back takes the chosen mode again (as the SDL backend does).
    PlatformWindowRecord* w = PlatformRecordOf(event->window);
    if (w && w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) {
        if (event->type == PLATFORM_EVENT_FOCUS_LOST) {
            w->minimized = true;
            currentMode = DESKTOP_MODE;
        } else if (event->type == PLATFORM_EVENT_FOCUS_GAINED || event->type == PLATFORM_EVENT_RESTORED) {
            w->minimized = false;
            currentMode = w->fullScreenMode;
        }
    }
    return true;
}
int32_t MessageBox(PlatformWindowRecord*, const std::string& titleUtf8, const std::string& textUtf8,
                   const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon) {
    int32_t answer = buttons[defaultIndex].id;
    {
        std::lock_guard<std::mutex> guard(headlessLock);
        for (int32_t i = 0; i < count; ++i)
            if (boxAnswer != PLATFORM_BUTTON_NONE && buttons[i].id == boxAnswer) answer = boxAnswer;
        ++boxCount;
        lastBoxTitle = Utf8ToCp932(titleUtf8);
        lastBoxText = Utf8ToCp932(textUtf8);
    }
    std::fprintf(stderr, "quaven-headless: box [%s] %s -> %d\n", OneLine(titleUtf8).c_str(), OneLine(textUtf8).c_str(),
                 answer);
    std::fflush(stderr);
    return answer;
}
bool ReadJoystick(int32_t index, PlatformJoystickState* state) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (!joysticks[index].connected) return false;
    *state = joysticks[index].state;
    return true;
}

bool WindowDisplay(const PlatformWindowRecord*, PlatformWindowDisplay* d) {
    std::lock_guard<std::mutex> guard(headlessLock);
    d->index = 0;
    std::snprintf(d->name, sizeof d->name, "%s", "headless-0");
    d->bounds = PlatformRect{0, 0, currentMode.width, currentMode.height};
    d->current = currentMode;
    d->desktop = DESKTOP_MODE;
    return true;
}

int32_t ListModes(int32_t display, PlatformDisplayMode* modes, int32_t capacity) {
    if (display != 0) return 0;
    std::lock_guard<std::mutex> guard(headlessLock);
    int32_t n = 0;
    for (const PlatformDisplayMode& m : displayModes) {
        if (n >= capacity) break;
        modes[n++] = m;
    }
    return n;
}

bool SetFullScreen(PlatformWindowRecord* w, PlatformFullScreenMode mode, const PlatformDisplayMode* wanted,
                   PlatformRect* area) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (mode != PLATFORM_FULLSCREEN_EXCLUSIVE) {
        if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) currentMode = DESKTOP_MODE;
        *area = PlatformRect{0, 0, DESKTOP_MODE.width, DESKTOP_MODE.height};
        return true;
    }
    const PlatformDisplayMode* found = nullptr;
    for (const PlatformDisplayMode& m : displayModes)
        if (m.width == wanted->width && m.height == wanted->height && m.bitsPerPixel == wanted->bitsPerPixel &&
            (wanted->refreshRate == 0 || m.refreshRate == wanted->refreshRate)) {
            found = &m;
            break;
        }
    if (!found || refuseModeChange) {
        if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) currentMode = DESKTOP_MODE;
        return false;
    }
    currentMode = *found;
    *area = PlatformRect{0, 0, found->width, found->height};
    return true;
}

// ---- Desktop services: each change is kept for tests to read back. ----

// The size given to a foreign window: the preview area of a display settings dialog.
constexpr int32_t FOREIGN_WIDTH = 152;
constexpr int32_t FOREIGN_HEIGHT = 112;

bool cursorShown = true;
bool clipboardHasText = false;
std::string clipboardText;  // Shift-JIS
std::optional<std::string> textAnswer;
std::string lastTextPrompt;

void ShowCursor(bool show) {
    std::lock_guard<std::mutex> guard(headlessLock);
    cursorShown = show;
}

bool CursorShown() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return cursorShown;
}

void SetCursorShape(int32_t) {}

PlatformCursorPictureResult SetCursorPicture(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return PLATFORM_CURSOR_PICTURE_MADE;
}

void WarpCursor(PlatformWindowRecord* w, int32_t x, int32_t y) { PlatformSetInjectedCursor(w->x + x, w->y + y); }

void ResetCursor() {
    std::lock_guard<std::mutex> guard(headlessLock);
    cursorShown = true;
}

bool SetClipboardText(const std::string& sjis) {
    std::lock_guard<std::mutex> guard(headlessLock);
    clipboardText = sjis;
    clipboardHasText = true;
    return true;
}

bool GetClipboardText(std::string* sjis) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (!clipboardHasText) return false;
    *sjis = clipboardText;
    return true;
}

void MenuBarChanged(PlatformWindowRecord*, int32_t) {}  // the bar is drawn into the frame picture

bool OpenForeignWindow(uint64_t id, PlatformWindowRecord* w) {
    w->width = FOREIGN_WIDTH;
    w->height = FOREIGN_HEIGHT;
    w->x = w->y = 0;
    std::fprintf(stderr, "quaven-headless: foreign window %llu adopted (%d x %d)\n", static_cast<unsigned long long>(id),
                 w->width, w->height);
    std::fflush(stderr);
    return true;
}

bool ForeignWindowAlive(uint64_t) { return true; }  // nobody closes a headless window

int32_t DisplayCount() { return 1; }

void DescribeDisplay(int32_t, std::string* name, PlatformDisplayMode* current) {
    *name = "headless-0";
    std::lock_guard<std::mutex> guard(headlessLock);
    *current = currentMode;
}

bool AskText(PlatformWindow, const std::string& title, const std::string& prompt, const std::string& defaultText,
             int32_t, std::string* answer) {
    std::string chosen;
    {
        std::lock_guard<std::mutex> guard(headlessLock);
        chosen = textAnswer ? *textAnswer : defaultText;
        lastTextPrompt = prompt;
    }
    std::fprintf(stderr, "quaven-headless: input [%s] %s -> %s\n", OneLine(Cp932ToUtf8(title)).c_str(),
                 OneLine(Cp932ToUtf8(prompt)).c_str(), OneLine(Cp932ToUtf8(chosen)).c_str());
    std::fflush(stderr);
    *answer = chosen;
    return true;
}

}  // namespace

// The desktop services keep their state in the record and count what was asked (for the
// probes); a maximise is reported back as the window manager would.
bool ApplyShape(PlatformWindowRecord*) { return true; }
void FlashWindow(PlatformWindowRecord* w, int32_t count) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (count > 0) ++asked[w].flashes;
}
bool RestackWindow(PlatformWindowRecord*, PlatformStacking, PlatformWindowRecord*) { return true; }
void MaximizeWindow(PlatformWindow id, PlatformWindowRecord* w, bool maximize) {
    PlatformEvent e;
    e.type = maximize ? PLATFORM_EVENT_MAXIMIZED : PLATFORM_EVENT_RESTORED;
    e.window = id;
    w->maximized = maximize && w->maximizable;
    PlatformInjectEvent(e);
}
// The window manager takes the press over and moves the window; the button's release then
// comes to the window, as it does once a real move ends.
bool BeginDrag(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y) {
    {
        std::lock_guard<std::mutex> guard(headlessLock);
        DesktopAsked& a = asked[w];
        ++a.drags;
        a.lastDragX = x;
        a.lastDragY = y;
    }
    PlatformEvent e;
    e.type = PLATFORM_EVENT_MOUSE_UP;
    e.window = id;
    e.button = PLATFORM_MOUSE_LEFT;
    e.x = x;
    e.y = y;
    PlatformInjectEvent(e);
    return true;
}
void AllowScreenSaver(bool) {}

const PlatformBackendOps HEADLESS_BACKEND = {
    .name = "headless",
    .start = Start,
    .stop = Stop,
    .createWindow = CreateWindow,
    .destroyWindow = DestroyWindow,
    .showWindow = ShowWindow,
    .raiseWindow = RaiseWindow,
    .applyTitle = ApplyNothing,
    .applyClientSize = ApplyNothing,
    .applyPosition = ApplyNothing,
    .applyFlags = ApplyNothing,
    .applySizeLimits = ApplyNothing,
    .minimizeWindow = ApplyNothing,
    .cursorInWindow = CursorInWindow,
    .cursorOnDesktop = CursorOnDesktop,
    .displayInfo = DisplayInfo,
    .showPicture = ShowPicture,
    .pollEvent = PollEvent,
    .messageBox = MessageBox,
    .readJoystick = ReadJoystick,
    .windowDisplay = WindowDisplay,
    .listModes = ListModes,
    .setFullScreen = SetFullScreen,
    .showCursor = ShowCursor,
    .cursorShown = CursorShown,
    .setCursorShape = SetCursorShape,
    .setCursorPicture = SetCursorPicture,
    .warpCursor = WarpCursor,
    .resetCursor = ResetCursor,
    .setClipboardText = SetClipboardText,
    .getClipboardText = GetClipboardText,
    .trackPopupMenu = HeadlessTrackPopupMenu,
    .menuBarChanged = MenuBarChanged,
    .openForeignWindow = OpenForeignWindow,
    .foreignWindowAlive = ForeignWindowAlive,
    .displayCount = DisplayCount,
    .describeDisplay = DescribeDisplay,
    .askText = AskText,
    .applyShape = ApplyShape,
    .flashWindow = FlashWindow,
    .restackWindow = RestackWindow,
    .maximizeWindow = MaximizeWindow,
    .beginDrag = BeginDrag,
    .allowScreenSaver = AllowScreenSaver,
    // The picture is what the headless window shows: presents go through it.
    .presentDirect = nullptr,
    .syncPicture = nullptr,
};

void PlatformClearHeadlessClipboard() {
    std::lock_guard<std::mutex> guard(headlessLock);
    clipboardText.clear();
    clipboardHasText = false;
}

void PlatformSetHeadlessTextAnswer(const char* text) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (text) textAnswer = std::string(text);
    else textAnswer.reset();
}


std::string PlatformHeadlessLastTextPrompt() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return lastTextPrompt;
}

void PlatformInjectEvent(const PlatformEvent& event) {
    std::lock_guard<std::mutex> guard(headlessLock);
    injected.push_back(event);
}

void PlatformSetInjectedCursor(int32_t desktopX, int32_t desktopY) {
    std::lock_guard<std::mutex> guard(headlessLock);
    cursorX = desktopX;
    cursorY = desktopY;
}

void PlatformSetHeadlessBoxAnswer(int32_t buttonId) {
    std::lock_guard<std::mutex> guard(headlessLock);
    boxAnswer = buttonId;
}

int32_t PlatformHeadlessBoxCount() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return boxCount;
}

std::string PlatformHeadlessLastBoxTitle() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return lastBoxTitle;
}

std::string PlatformHeadlessLastBoxText() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return lastBoxText;
}

void PlatformSetHeadlessJoystick(int32_t index, bool connected, const PlatformJoystickState& state) {
    if (index < 0 || index >= PLATFORM_MAX_JOYSTICKS) return;
    std::lock_guard<std::mutex> guard(headlessLock);
    joysticks[index].connected = connected;
    joysticks[index].state = state;
}

namespace {

// What was asked of a live window (nothing for a dead handle).
DesktopAsked AskedOf(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> windows(PlatformWindowLock());
    const PlatformWindowRecord* w = PlatformRecordOf(window);
    std::lock_guard<std::mutex> guard(headlessLock);
    auto it = w ? asked.find(w) : asked.end();
    return it == asked.end() ? DesktopAsked{} : it->second;
}

}  // namespace

int32_t PlatformHeadlessRaiseCount(PlatformWindow window) { return AskedOf(window).raises; }

int32_t PlatformHeadlessFlashCount(PlatformWindow window) { return AskedOf(window).flashes; }

int32_t PlatformHeadlessDragCount(PlatformWindow window, int32_t* lastX, int32_t* lastY) {
    const DesktopAsked a = AskedOf(window);
    if (lastX) *lastX = a.lastDragX;
    if (lastY) *lastY = a.lastDragY;
    return a.drags;
}

void PlatformSetHeadlessDisplayModes(const PlatformDisplayMode* modes, int32_t count) {
    std::lock_guard<std::mutex> guard(headlessLock);
    if (!modes || count < 1) displayModes.assign(std::begin(DEFAULT_MODES), std::end(DEFAULT_MODES));
    else displayModes.assign(modes, modes + std::min<int32_t>(count, 10000));
}

void PlatformSetHeadlessRefuseModeChange(bool refuse) {
    std::lock_guard<std::mutex> guard(headlessLock);
    refuseModeChange = refuse;
}

PlatformDisplayMode PlatformHeadlessCurrentDisplayMode() {
    std::lock_guard<std::mutex> guard(headlessLock);
    return currentMode;
}
