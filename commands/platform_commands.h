// The platform commands: the script commands that reach the windows, the cursor, dialogs, the
// clipboard, files, the registry, menus and the engine's own switches, and the state those
// commands own (timers, the screen-saver switch). What the core reads every frame (cursor,
// click map, menus, tray icon) is core's own state, which these commands change.
// RegisterPlatformCommands binds every handler of this folder; start-up calls it once.
#pragma once

#include <cstdint>
#include <string>

struct CommandCall;  // script/dispatch.h

struct AppWindow;
struct ObjectNode;

// Binds the handlers of every platform command to their command codes.
void RegisterPlatformCommands();

// ---- Engine settings, frame rate, input switches and END ------------------------------------

// Sets the target frame rate (a rate below 1 is refused: it divides the frame period) and
// starts the frame pacing afresh from now.
void SetFrameRate(int32_t rate);
// Paints a window's client area black. Returns 0.
int ClearWindowBlack(AppWindow* window);

int32_t CmdEnd(CommandCall& call);
int32_t CmdFrameRate(CommandCall& call);
int32_t CmdInputSettings(CommandCall& call);
int32_t CmdEngineSettings(CommandCall& call);

// ---- Window commands ----------------------------------------------------------------------

// The click map's answer for a press (WindowCallouts.clickMapHit, core/app_window.h).
bool ClickMapHit(int64_t x, int64_t y);
// Marks a window's root layer wholly changed (WindowCallouts.markWholePicture).
void MarkWholeWindowPicture(int window);

// ---- Mouse and cursor (the cursor state and its requests are core/input.h's) ------------------

int32_t CmdMouse(CommandCall& call);

// ---- Dialogs ----------------------------------------------------------------------------------

int32_t CmdMessageBox(CommandCall& call);

// ---- Clipboard, CSV, files, registry -----------------------------------------------------------

constexpr size_t CLIPBOARD_PASTE_MAX = 1024;
constexpr size_t CSV_FIELD_MAX = 4095;

int32_t CmdClipboardCopy(CommandCall& call);
int32_t CmdClipboardPaste(CommandCall& call);
int32_t CmdReadCsvFile(CommandCall& call);
int32_t CmdFileOperation(CommandCall& call);
int32_t CmdFileQuery(CommandCall& call);
int32_t CmdRegistryRead(CommandCall& call);

// Copies text without the control bytes 0 to 31, at most max bytes, never splitting a
// double-byte character (a lead byte whose second byte would not fit is dropped).
std::string StripControlBytes(const char* text, size_t length, size_t max);

// The fields of a comma-separated text by the engine's rules (quotes kept, leading blanks of a
// field dropped, a line without a comma giving no field). Fields longer than CSV_FIELD_MAX
// bytes are cut there.
void ParseCsvFields(const uint8_t* bytes, size_t size, void (*take)(void* context, const char* field, size_t length),
                    void* context);

// 1 when the name is in one of the four file sources (nothing is read; a finder error counts
// as not found).
int DataFileExists(const char* name);

// Preloads a file into memory table t (0..3) as an image (kind 0) or a sound (kind 1). 0, or
// -1 when the name is unreadable; a name that no source holds does nothing.
int PreloadFileToCache(int t, const char* name, int kind);

// Creates every folder of path (Shift-JIS, '\\' separators) up to its last '\\', below the
// game folder. Returns 0, or -1 when the path would leave the game folder.
int CreateDirectoryPath(const char* path);

// ---- Window commands ---------------------------------------------------------------------------

// The click map the command sets is the input record's (core/input.h).
int32_t CmdWindow(CommandCall& call);
int32_t CmdWindowHide(CommandCall& call);
int32_t CmdWindowQuery(CommandCall& call);

// ---- Menus --------------------------------------------------------------------------------------

// The menu items, the built sets and the tray icon are core's (core/menu_bar.h, core/tray_icon.h).
int32_t CmdMenuItem(CommandCall& call);
int32_t CmdMenuShow(CommandCall& call);
int32_t CmdMenuDelete(CommandCall& call);
int32_t CmdMenuQuery(CommandCall& call);
int32_t CmdTrayIcon(CommandCall& call);
